#pragma once
// The bot: one iRC component on the Asio loop, its answers, its DCC sessions,
// and staying connected.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo-bot/bot_config.hpp"
#include "tavlo-bot/bot_nick.hpp"
#include "tavlo-bot/abuse_limits.hpp"
#include "tavlo-bot/chat_offers.hpp"
#include "tavlo-bot/dcc_sessions.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/file_server.hpp"
#include "tavlo-bot/login_refusals.hpp"
#include "tavlo-bot/rate_limit.hpp"
#include "tavlo-bot/serve_allow.hpp"
#include "tavlo-bot/socket_tap.hpp"

namespace tavlo::bot {

class Bot final : private IrcEvents, private SocketTapEvents {
 public:
  Bot(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, BotConfig config);
  // The server connection, the bot's timers and its clock on `services` (a
  // test's FakeServices, whose virtual clock runs reconnects, rejoins and
  // nick regains in no time); its DCC sessions, file server and chats on
  // `loop`. `finished` runs once the bot has left (the loop's Stop above).
  Bot(platform::Services& services, platform::AsioEventLoop& loop, std::function<void()> finished, EventLog& log,
      ProgressBar& progress, BotConfig config);
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // For restoring and saving the component's properties.
  iRC& Irc() { return irc_; }
  // The channels to join once registered (by the component's reconnect policy).
  void SetChannels(std::vector<std::string> channels);

  // Connects with the component's Nick; from here on the bot keeps itself
  // connected until Stop.
  void Start();
  // Leaves the server and makes the loop's Run return. A second call while
  // leaving stops at once.
  void Stop(std::string_view reason);
  // Writes what the bot believes of the network (its tracked state) to the log.
  void LogState();
  // 0, or 3 when the bot gave up on a login the server refused for good;
  // GiveUpReason() then says what was refused.
  int ExitCode() const { return exitCode_; }
  const std::string& GiveUpReason() const { return giveUpReason_; }


 private:
  // IrcEvents
  void RawData(std::string_view RawData) override;
  void ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                   std::string_view Message) override;
  void PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) override;
  void CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) override;
  void RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) override;
  void Error(std::int16_t Number, std::string_view ErrorMessage) override;
  void ConnectionClosed(std::string_view Reason) override;
  void Registered(std::string_view Nick, std::string_view Server) override;
  void SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) override;
  void ReconnectScheduled(std::int64_t DelayMs, std::string_view Host, std::string_view Port) override;
  void Reconnecting(std::string_view Host, std::string_view Port) override;
  void Rejoining(std::string_view Channel, std::int64_t DelayMs, std::uint32_t Attempt) override;
  void RejoinRefused(std::string_view Channel, std::int16_t Number, std::string_view Message) override;
  void RejoinGivenUp(std::string_view Channel, std::uint32_t Attempts) override;
  void RegainingNick(std::string_view Nick, std::string_view Why) override;
  void NickRegained(std::string_view Nick) override;
  void Kick(std::string_view Sender, std::string_view Mask, std::string_view Channel, std::string_view Nick,
            std::string_view Reason) override;
  void DccResume(std::string_view Sender, std::string_view Mask, std::string_view File, std::uint16_t RemotePort,
                 std::uint64_t Position) override;
  void DccAccept(std::string_view Sender, std::string_view Mask, std::string_view File, std::uint16_t RemotePort,
                 std::uint64_t Position) override;
  void PassiveDCCAnswer(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                        std::uint64_t FileSize, std::uint16_t RemotePort, std::string_view Token) override;
  void CtcpDropped(std::string_view Sender, std::string_view Mask, std::string_view Message,
                   std::uint64_t Dropped) override;

  // An ignored user's line, or a command over the user's bucket: dropped and counted.
  bool Screened(std::string_view sender, std::string_view mask, std::string_view message);
  void NoteDrop(std::string_view what, std::string_view nick);

  // What the bot reads from server lines itself.
  void MalformedOffer(std::string_view sender, std::string_view request);

  // SocketTapEvents: the log's "sent" records, and the wait at exit.
  void Handed(const platform::Socket& socket, std::string_view data) override;
  void Drained(const platform::Socket& socket) override;

  std::unique_ptr<FileServer> MakeFileServer();
  // Answers !files, !get and !queue when serving files; false for other text.
  bool FileCommand(std::string_view sender, std::string_view mask, std::string_view message);
  ChatOffers::Hooks OfferHooks();

  void Connect();
  // A new attempt starts (the first, or the component's reconnect).
  void Attempting();
  // The attempt is over: stop when the server refused the login for good.
  // False when the bot stops.
  bool AttemptEnded();
  // The bot gives the connection up; the component tries again after its wait.
  void Retry();
  void Finish();

  // Everything the bot sends goes through these, so the log shows it.
  bool CanSend() const;
  void SendMessage(std::string_view target, std::string_view text, bool channel);
  void SendNotice(std::string_view target, std::string_view text);
  void SendLine(std::string_view line);
  bool TakeReplyToken();

  template <typename F>
  void Guarded(std::string_view event, F&& body);

  platform::Services& services_;
  platform::AsioEventLoop& loop_;
  std::function<void()> finished_callback_;
  EventLog& log_;
  BotConfig config_;
  // The log first, then the bot: a reply the bot sends is logged after the event that caused it.
  IrcEventsFanout fanout_;
  TappedServices tapped_;
  iRC irc_;
  DccSessions dcc_;
  std::unique_ptr<FileServer> files_;  // with --serve-dir only
  ChatOffers chats_;
  LoginRefusals refusals_;
  int exitCode_ = 0;
  std::string giveUpReason_;
  ReplyLimiter replies_;
  AbuseLimits abuse_;

  BotNick nick_;
  // A connection attempt is under way or connected, and not yet given up.
  bool live_ = false;
  bool registered_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  // Everything handed to the server socket has been written.
  bool serverDrained_ = true;
  // An InputHandled for the log waits in the loop.
  bool inputHandledPosted_ = false;
  // Leaving: the QUIT's grace is over, only the writing is waited for.
  bool graceOver_ = false;
  // Bumped by every connection attempt: a timer of an earlier one is stale.
  std::uint64_t attempt_ = 0;

  std::unique_ptr<platform::Timer> registrationTimer_;
  std::unique_ptr<platform::Timer> quitTimer_;
  // Work for the loop's next turn, never inside the notification at hand.
  std::unique_ptr<platform::Timer> inputHandledTimer_;
  std::unique_ptr<platform::Timer> finishTimer_;
};

}  // namespace tavlo::bot
