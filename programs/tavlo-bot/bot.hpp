#pragma once
// The bot: one iRC component on the Asio loop, its answers, its DCC sessions,
// and staying connected.

#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "programs/tavlo-bot/backoff.hpp"
#include "programs/tavlo-bot/chat_offers.hpp"
#include "programs/tavlo-bot/dcc_sessions.hpp"
#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/file_server.hpp"
#include "programs/tavlo-bot/rate_limit.hpp"

namespace tavlo::bot {

struct BotConfig {
  std::filesystem::path downloadDir;
  DccLimits dcc;
  // Without the server's welcome this long after connecting, try again.
  std::chrono::milliseconds registrationTimeout = std::chrono::seconds(60);
  // Silence this long makes the bot ask the server for a sign of life, and
  // twice as long counts as a lost connection.
  std::chrono::milliseconds quietTimeout = std::chrono::seconds(120);
  // How long a QUIT may take to be answered before the bot leaves anyway.
  // With flood control on, lines still waiting in the queue go out at the
  // end of it, ahead of the close.
  std::chrono::milliseconds quitGrace = std::chrono::seconds(2);
  // Set: the component's flood control paces every line sent to the server.
  std::optional<FloodPolicy> flood;
  // Set: files of this folder are offered on request (!files, !get).
  std::optional<std::filesystem::path> serveDir;
  FileServerLimits serve;
};

class Bot final : private IrcEvents {
 public:
  Bot(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, BotConfig config);
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // For restoring and saving the component's properties.
  iRC& Irc() { return irc_; }
  // The channels to join once registered.
  void SetChannels(std::vector<std::string> channels) { channels_ = std::move(channels); }

  // Connects with the component's Nick; from here on the bot keeps itself
  // connected until Stop.
  void Start();
  // Leaves the server and makes the loop's Run return. A second call while
  // leaving stops at once.
  void Stop(std::string_view reason);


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

  std::unique_ptr<FileServer> MakeFileServer();
  // Answers !files, !get and !queue when serving files; false for other text.
  bool FileCommand(std::string_view sender, std::string_view mask, std::string_view message);
  ChatOffers::Hooks OfferHooks();

  void Connect();
  void ScheduleReconnect();
  void CheckQuiet();
  void Finish();

  // Everything the bot sends goes through these, so the log shows it.
  bool CanSend() const;
  void SendMessage(std::string_view target, std::string_view text, bool channel);
  void SendNotice(std::string_view target, std::string_view text);
  void SendLine(std::string_view line);
  bool TakeReplyToken();

  template <typename F>
  void Guarded(std::string_view event, F&& body);

  platform::AsioEventLoop& loop_;
  EventLog& log_;
  BotConfig config_;
  // The log first, then the bot: a reply the bot sends is logged after the event that caused it.
  IrcEventsFanout fanout_;
  iRC irc_;
  DccSessions dcc_;
  std::unique_ptr<FileServer> files_;  // with --serve-dir only
  ChatOffers chats_;
  ReconnectBackoff backoff_;
  ReplyLimiter replies_;

  std::vector<std::string> channels_;
  std::string wantedNick_;
  unsigned nickAttempt_ = 0;
  // The NICKLEN of the server's last 005. Kept across connections: a 433
  // comes before the 005 of its own connection, and the servers of one
  // network share their limits.
  std::optional<std::size_t> nickLength_;
  // A connection attempt is under way or connected, and not yet given up.
  bool live_ = false;
  bool registered_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  // Bumped by every connection attempt: a timer of an earlier one is stale.
  std::uint64_t attempt_ = 0;
  std::chrono::steady_clock::time_point lastHeard_{};
  bool pinged_ = false;

  asio::steady_timer reconnectTimer_;
  asio::steady_timer registrationTimer_;
  asio::steady_timer quietTimer_;
  asio::steady_timer quitTimer_;
};

}  // namespace tavlo::bot
