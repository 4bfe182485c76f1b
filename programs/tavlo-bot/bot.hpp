#pragma once
// The bot: one iRC component on the Asio loop, and the parts it is made of,
// wired here. The component's events come to the Bot, which forwards each
// to the part it concerns: the connection (attempts, the welcome, leaving),
// the nick, the channels, the command router (what users ask), the DCC
// sessions and the file server; every part sends through the one sender.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo-bot/bot_channels.hpp"
#include "tavlo-bot/bot_config.hpp"
#include "tavlo-bot/bot_connection.hpp"
#include "tavlo-bot/bot_nick.hpp"
#include "tavlo-bot/bot_sender.hpp"
#include "tavlo-bot/chat_offers.hpp"
#include "tavlo-bot/command_router.hpp"
#include "tavlo-bot/dcc_sessions.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/file_server.hpp"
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
  // One more sink for the component's events, after the log and the bot
  // (the STS policy saver). Not owned; it must outlive the bot's connection.
  void AddEvents(IrcEvents& sink) { fanout_.Add(sink); }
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
  int ExitCode() const { return connection_.ExitCode(); }
  const std::string& GiveUpReason() const { return connection_.GiveUpReason(); }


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

  // SocketTapEvents: the log's "sent" records, and the wait at exit.
  void Handed(const platform::Socket& socket, std::string_view data) override;
  void Drained(const platform::Socket& socket) override;

  std::unique_ptr<FileServer> MakeFileServer();
  ChatOffers::Hooks OfferHooks();
  BotConnection::Hooks ConnectionHooks();

  platform::AsioEventLoop& loop_;
  std::function<void()> finished_;
  EventLog& log_;
  BotConfig config_;
  // The log first, then the bot: a reply the bot sends is logged after the event that caused it.
  IrcEventsFanout fanout_;
  TappedServices tapped_;
  iRC irc_;
  // The parts, each with its own concern; the events above are forwarded to them.
  BotSender sender_;
  BotConnection connection_;
  BotNick nick_;
  BotChannels channels_;
  DccSessions dcc_;
  std::unique_ptr<FileServer> files_;  // with --serve-dir only
  ChatOffers chats_;
  CommandRouter router_;

  // An InputHandled for the log waits in the loop's next turn, never inside
  // the notification at hand.
  bool inputHandledPosted_ = false;
  std::unique_ptr<platform::Timer> inputHandledTimer_;
};

}  // namespace tavlo::bot
