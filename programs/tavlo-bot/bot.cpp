#include "tavlo-bot/bot.hpp"

#include "tavlo/dcc_offer_text.hpp"
#include "tavlo/message.hpp"
#include "tavlo/text.hpp"
#include "tavlo-bot/dcc_address.hpp"
#include "tavlo-bot/guarded.hpp"
#include "tavlo-bot/redaction.hpp"
#include "tavlo-bot/network_policies.hpp"
#include "common/state_record.hpp"

namespace tavlo::bot {

Bot::Bot(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, BotConfig config)
    : Bot(loop, loop, [&loop] { loop.Stop(); }, log, progress, std::move(config)) {}

Bot::Bot(platform::Services& services, platform::AsioEventLoop& loop, std::function<void()> finished, EventLog& log,
         ProgressBar& progress, BotConfig config)
    : loop_(loop),
      finished_(std::move(finished)),
      log_(log),
      config_(std::move(config)),
      fanout_{&log.IrcSink(), this},
      tapped_(services, *this),
      irc_(tapped_, &fanout_),
      sender_(irc_, services, log, config_.flood),
      connection_(irc_, services, log, sender_, config_, ConnectionHooks()),
      channels_(irc_, log, config_),
      dcc_(loop, log, progress, config_.downloadDir, config_.dcc),
      files_(config_.serveDir ? MakeFileServer() : nullptr),
      chats_(loop, log, ChatOfferLimits{config_.dcc.maxSessions, config_.dcc.maxChatEchoBytes, config_.serve.offer,
                                        config_.serve.offerAddress, config_.dcc.maxChatLifetime,
                                        config_.serve.listenAddress},
             OfferHooks()),
      router_(services, log, config_, CommandRouter::Parts{sender_, connection_, channels_, chats_, files_.get()}),
      inputHandledTimer_(services.CreateTimer()) {
  if (config_.flood) irc_.SetFloodControl(*config_.flood);
  // What the bot believes of the network: its SIGUSR1 dump and --serve-allow read it.
  irc_.SetStateTracking(true);
  irc_.SetLivenessCheck(LivenessPolicy{config_.quietTimeout, config_.quietTimeout});
  // Staying on the network is the component's: reconnects and rejoins (set
  // by the channels), the nick (set at Start).
  irc_.SetBotMode(config_.botMode);
  if (config_.sts) irc_.SetStsPolicy(StsSettings{});
  if (config_.ctcpLimit) irc_.SetCtcpFloodLimit(*config_.ctcpLimit);
  log_.SetTagSource([this] { return irc_.Tags(); });
  log_.SetBatchAndLabelSources([this] { return irc_.CurrentBatch(); }, [this] { return irc_.CurrentLabel(); });
  // A stranger whose chat ran its longest time waits, whichever way the next one would start.
  chats_.SetCoolDowns(&dcc_.CoolDowns());
  // The bot's DCC RESUME answers an offer: a reply, from the reply budget
  // (unsent, the offer is taken from the start once the wait is over).
  dcc_.SetCtcpSender([this](std::string_view nick, std::string_view text) {
    if (sender_.TakeReplyToken()) sender_.Ctcp(nick, text);
  });
}

BotConnection::Hooks Bot::ConnectionHooks() {
  BotConnection::Hooks hooks;
  hooks.attemptNick = [this] { return nick_.Connecting(); };
  hooks.leaving = [this] {
    dcc_.CloseAll();
    if (files_) files_->CloseAll();
    chats_.CloseAll();
  };
  hooks.finished = [this] {
    if (finished_) finished_();
  };
  return hooks;
}

ChatOffers::Hooks Bot::OfferHooks() {
  ChatOffers::Hooks hooks;
  hooks.notice = [this](std::string_view nick, std::string_view text) { sender_.Notice(nick, text); };
  hooks.ctcp = [this](std::string_view nick, std::string_view text) { sender_.Ctcp(nick, text); };
  hooks.localAddress = [this] { return irc_.ServerSocket().LocalIP(); };
  return hooks;
}

std::unique_ptr<FileServer> Bot::MakeFileServer() {
  const ChatOffers::Hooks offer = OfferHooks();
  // Every line a request costs comes out of the reply budget, a listing
  // page's, an offer's and a DCC ACCEPT's included: the file server takes a
  // token for each.
  FileServerLimits limits = config_.serve;
  limits.allowLoopback = config_.dcc.allowLoopback;
  return std::make_unique<FileServer>(loop_, log_, *config_.serveDir, limits,
                                      FileServer::Hooks{offer.notice, offer.ctcp, offer.localAddress,
                                                        [this] { return sender_.TakeReplyToken(); },
                                                        [this](std::string_view a, std::string_view b) {
                                                          return irc_.SameNick(a, b);
                                                        }});
}

void Bot::LogState() {
  std::string record;
  programs::AppendStateRecord(record, irc_.State(), irc_.Nick());
  log_.State(record, programs::StateSummary(irc_.State()));
}

void Bot::SetChannels(std::vector<std::string> channels) { channels_.Set(std::move(channels)); }

void Bot::Start() {
  nick_.Want(irc_.Nick());
  irc_.SetNickRegainPolicy(BotNickRegainPolicy(config_, nick_.Wanted()));
  connection_.Start();
}

void Bot::Stop(std::string_view reason) { connection_.Stop(reason); }

// The connection

void Bot::ReconnectScheduled(std::int64_t DelayMs, std::string_view, std::string_view) {
  log_.Bot("Reconnecting", {{"DelayMs", DelayMs}});
}

void Bot::Reconnecting(std::string_view, std::string_view) { connection_.Reconnecting(); }

void Bot::Registered(std::string_view Nick, std::string_view) { connection_.Welcomed(Nick); }

void Bot::ConnectionClosed(std::string_view) { connection_.Closed(); }

void Bot::SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) {
  constexpr std::int16_t kLoggedIn = 903;
  if (Number == kLoggedIn) {
    log_.Bot("LoggedIn", {{"Account", Account}, {"What", "logged in as " + std::string(Account)}});
    return;
  }
  log_.Bot("SaslFailed", {{"Number", std::int64_t{Number}}, {"Message", Message}});
  connection_.SaslFailed(Number);
}

void Bot::Error(std::int16_t Number, std::string_view) {
  // Only the replies to registering matter here.
  if (connection_.Current() != BotConnection::State::Connecting) return;
  if (const auto refusal = RefusalOfReply(Number)) {
    connection_.Refused(*refusal);
    return;
  }
  constexpr std::int16_t kNickInUse = 433;
  if (Number != kNickInUse) return;
  Guarded(log_, "Error", [&] {
    const std::string nick = nick_.Taken();
    irc_.SetNick(nick);
    sender_.Line("NICK " + nick);
  });
}

// The nick

void Bot::RawData(std::string_view) {
  // Once the lines that came with this one are handled, the log writes what
  // they caused.
  if (!inputHandledPosted_) {
    inputHandledPosted_ = true;
    inputHandledTimer_->Start(std::chrono::milliseconds(0), [this] {
      inputHandledPosted_ = false;
      log_.InputHandled();
    });
  }
  // The component has taken the reply's tokens in before this event.
  if (irc_.CurrentMessage().Command() == "005") {
    if (const auto length = irc_.ServerSupportValue("NICKLEN")) nick_.ServerNickLength(*length);
  }
}

void Bot::RegainingNick(std::string_view Nick, std::string_view Why) {
  log_.Bot("RegainingNick", {{"Nick", Nick}, {"Why", Why}});
}

void Bot::NickRegained(std::string_view Nick) {
  nick_.Regained();
  log_.Bot("NickRegained", {{"Nick", Nick}});
}

// The channels

void Bot::Kick(std::string_view Sender, std::string_view, std::string_view Channel, std::string_view Nick,
               std::string_view Reason) {
  if (connection_.Current() == BotConnection::State::Registered) channels_.Kick(Sender, Channel, Nick, Reason);
}

void Bot::Rejoining(std::string_view Channel, std::int64_t DelayMs, std::uint32_t Attempt) {
  channels_.Rejoining(Channel, DelayMs, Attempt);
}

void Bot::RejoinRefused(std::string_view Channel, std::int16_t Number, std::string_view Message) {
  channels_.RejoinRefused(Channel, Number, Message);
}

void Bot::RejoinGivenUp(std::string_view Channel, std::uint32_t Attempts) {
  channels_.RejoinGivenUp(Channel, Attempts);
}

// What users ask

void Bot::ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                      std::string_view Message) {
  Guarded(log_, "ChannelChat", [&] { router_.ChannelChat(Sender, Mask, Channel, Message); });
}

void Bot::PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Guarded(log_, "PrivateChat", [&] { router_.PrivateChat(Sender, Mask, Message); });
}

void Bot::CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Guarded(log_, "CTCP", [&] { router_.Ctcp(Sender, Mask, Message); });
}

void Bot::CtcpDropped(std::string_view Sender, std::string_view, std::string_view, std::uint64_t) {
  router_.CtcpDropped(Sender);
}

// DCC: offers to the bot, mIRC's resume handshake, and the answers to passive offers.

void Bot::RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                     std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) {
  Guarded(log_, "RequestDCC", [&] {
    if (connection_.Leaving()) return;
    if (router_.IgnoredSender(Sender, Mask)) return;
    if (files_ && files_->AwaitsAnswer(Sender, File)) return;  // ours to send, not to receive
    // Through a proxy the connection's own address says only where the proxy
    // is: one on this machine does not put the server here too.
    const bool serverOnLoopback = loop_.Proxy().kind == platform::ProxyKind::None &&
                                  ClassifyAddress(irc_.ServerSocket().LocalIP()) == AddressKind::Loopback;
    dcc_.Offer(DccOffer{Sender, File, IP, FileSize, RemotePort, RequestType, SenderKey(Sender, Mask)},
               serverOnLoopback);
  });
}

void Bot::DccResume(std::string_view Sender, std::string_view, std::string_view, std::uint16_t RemotePort,
                    std::uint64_t Position) {
  if (!files_) return;
  Guarded(log_, "DccResume", [&] {
    // A passive offer's RESUME names port 0 and the offer's token after the
    // position: the one word the event leaves out.
    std::string_view token;
    const Message& line = irc_.CurrentMessage();
    std::optional<DccResumeRequest> resume;
    if (RemotePort == 0 && line.ParamCount() > 0) resume = ParseDccResume(line.Param(line.ParamCount() - 1));
    if (resume) token = resume->token;
    files_->Resume(Sender, RemotePort, Position, token);
  });
}

void Bot::DccAccept(std::string_view Sender, std::string_view, std::string_view, std::uint16_t RemotePort,
                    std::uint64_t Position) {
  Guarded(log_, "DccAccept", [&] {
    dcc_.Accepted(Sender, RemotePort, Position,
                  [this](std::string_view a, std::string_view b) { return irc_.SameNick(a, b); });
  });
}

void Bot::PassiveDCCAnswer(std::string_view Sender, std::string_view, std::string_view File, std::string_view IP,
                           std::uint64_t, std::uint16_t RemotePort, std::string_view Token) {
  if (files_) Guarded(log_, "PassiveDCCAnswer", [&] { files_->PassiveAnswer(Sender, File, IP, RemotePort, Token); });
}

// What the server socket took and wrote

void Bot::Handed(const platform::Socket& socket, std::string_view data) {
  if (&socket != &irc_.ServerSocket()) return;
  connection_.Handed();
  while (!data.empty()) {
    const auto cut = convert::CutLine(data);
    std::string scratch;
    if (!cut.line.empty()) log_.Sent(RedactForLog(cut.line, scratch));
    data = cut.rest;
  }
}

void Bot::Drained(const platform::Socket& socket) {
  if (&socket != &irc_.ServerSocket()) return;
  connection_.Drained();
}

}  // namespace tavlo::bot
