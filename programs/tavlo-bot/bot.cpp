#include "tavlo-bot/bot.hpp"

#include <stdexcept>
#include <ctime>
#include <exception>
#include <system_error>

#include "tavlo/dcc_offer_text.hpp"
#include "tavlo/message.hpp"
#include "tavlo-bot/commands.hpp"
#include "tavlo-bot/dcc_address.hpp"
#include "tavlo-bot/redaction.hpp"
#include "tavlo-bot/network_policies.hpp"
#include "common/state_record.hpp"
#include "tavlo/error.hpp"

namespace tavlo::bot {
namespace {

std::int64_t Millis(std::chrono::milliseconds duration) { return static_cast<std::int64_t>(duration.count()); }

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string RefusalText(ServeAllow allow) {
  switch (allow) {
    case ServeAllow::Account: return "!files and !get are for users logged in to an account, in one of my channels";
    case ServeAllow::Voice: return "!files and !get are for users with voice in one of my channels";
    case ServeAllow::Op: return "!files and !get are for channel operators in one of my channels";
    case ServeAllow::Anyone: break;
  }
  return {};
}

}  // namespace

Bot::Bot(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, BotConfig config)
    : Bot(loop, loop, [&loop] { loop.Stop(); }, log, progress, std::move(config)) {}

Bot::Bot(platform::Services& services, platform::AsioEventLoop& loop, std::function<void()> finished, EventLog& log,
         ProgressBar& progress, BotConfig config)
    : services_(services),
      loop_(loop),
      finished_callback_(std::move(finished)),
      log_(log),
      config_(std::move(config)),
      fanout_{&log.IrcSink(), this},
      tapped_(services, *this),
      irc_(tapped_, &fanout_),
      dcc_(loop, log, progress, config_.downloadDir, config_.dcc),
      chats_(loop, log, ChatOfferLimits{config_.dcc.maxSessions, config_.dcc.maxChatEchoBytes, config_.serve.offer,
                                        config_.serve.offerAddress, config_.dcc.maxChatLifetime,
                                        config_.serve.listenAddress},
             OfferHooks()),
      refusals_(config_.refusalLimit),
      replies_(ReplyBudget(config_.flood)),
      abuse_(config_.ignore, config_.commands),
      registrationTimer_(services.CreateTimer()),
      quitTimer_(services.CreateTimer()),
      inputHandledTimer_(services.CreateTimer()),
      finishTimer_(services.CreateTimer()) {
  if (!registrationTimer_) throw std::logic_error("the bot needs services with timers");
  if (config_.flood) irc_.SetFloodControl(*config_.flood);
  // What the bot believes of the network: its SIGUSR1 dump and --serve-allow read it.
  irc_.SetStateTracking(true);
  irc_.SetLivenessCheck(LivenessPolicy{config_.quietTimeout, config_.quietTimeout});
  // Staying on the network is the component's: reconnects, rejoins, the nick.
  irc_.SetReconnectPolicy(BotReconnectPolicy(config_, {}));
  irc_.SetRejoinPolicy(BotRejoinPolicy(config_));
  irc_.SetBotMode(config_.botMode);
  if (config_.sts) irc_.SetStsPolicy(StsSettings{});
  if (config_.ctcpLimit) irc_.SetCtcpFloodLimit(*config_.ctcpLimit);
  log_.SetTagSource([this] { return irc_.Tags(); });
  log_.SetBatchAndLabelSources([this] { return irc_.CurrentBatch(); }, [this] { return irc_.CurrentLabel(); });
  if (config_.serveDir) files_ = MakeFileServer();
  // A stranger whose chat ran its longest time waits, whichever way the next one would start.
  chats_.SetCoolDowns(&dcc_.CoolDowns());
  // The bot's DCC RESUME answers an offer: a reply, from the reply budget
  // (unsent, the offer is taken from the start once the wait is over).
  dcc_.SetCtcpSender([this, ctcp = OfferHooks().ctcp](std::string_view nick, std::string_view text) {
    if (TakeReplyToken()) ctcp(nick, text);
  });
}

ChatOffers::Hooks Bot::OfferHooks() {
  ChatOffers::Hooks hooks;
  hooks.notice = [this](std::string_view nick, std::string_view text) { SendNotice(nick, text); };
  hooks.ctcp = [this](std::string_view nick, std::string_view text) {
    SendMessage(nick, "\x01" + std::string(text) + "\x01", false);
  };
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
                                                        [this] { return TakeReplyToken(); },
                                                        [this](std::string_view a, std::string_view b) {
                                                          return irc_.SameNick(a, b);
                                                        }});
}

bool Bot::FileCommand(std::string_view sender, std::string_view mask, std::string_view message) {
  if (config_.dcc.accept && ChatOffers::IsCommand(message)) {
    if (!stopping_ && TakeReplyToken()) chats_.Command(sender, SenderKey(sender, mask));
    return true;
  }
  if (!files_ || !FileServer::IsCommand(message)) return false;
  if (stopping_) return true;
  if (FileServer::IsListOrGet(message) && !HasStanding(irc_.State(), sender, config_.serveAllow)) {
    log_.Bot("ServeRefused", {{"Nick", sender}, {"Needs", ServeAllowName(config_.serveAllow)}});
    if (TakeReplyToken()) SendNotice(sender, RefusalText(config_.serveAllow));
    return true;
  }
  files_->Command(sender, mask, message);  // each line it sends takes a reply token
  return true;
}

void Bot::LogState() {
  std::string record;
  programs::AppendStateRecord(record, irc_.State(), irc_.Nick());
  log_.State(record, programs::StateSummary(irc_.State()));
}

template <typename F>
void Bot::Guarded(std::string_view event, F&& body) {
  // Whatever a server or peer sends, a handler's failure is logged and the bot goes on.
  try {
    body();
  } catch (const std::exception& error) {
    log_.Bot("HandlerFailed", {{"Event", event}, {"What", error.what()}});
  }
}

void Bot::SetChannels(std::vector<std::string> channels) {
  irc_.SetReconnectPolicy(BotReconnectPolicy(config_, std::move(channels)));
}

void Bot::Start() {
  nick_.Want(irc_.Nick());
  irc_.SetNickRegainPolicy(BotNickRegainPolicy(config_, nick_.Wanted()));
  if (config_.flood)
    log_.Bot("FloodControl",
             {{"Burst", std::uint64_t{config_.flood->burst}}, {"IntervalMs", Millis(config_.flood->interval)}});
  Connect();
}

void Bot::Attempting() {
  ++attempt_;
  live_ = true;
  registered_ = false;
  serverDrained_ = true;
  irc_.SetNick(nick_.Connecting());
  log_.Bot("Connecting", {{"Host", irc_.Host()}, {"Port", irc_.Port()}, {"Nick", nick_.Wanted()}});
  registrationTimer_->Start(config_.registrationTimeout, [this, attempt = attempt_] {
    if (attempt != attempt_ || !live_ || registered_ || stopping_) return;
    log_.Bot("NoWelcome", {{"TimeoutMs", Millis(config_.registrationTimeout)}});
    Retry();
  });
}

void Bot::Connect() {
  if (stopping_) return;
  Attempting();
  try {
    try {
      irc_.Connect();
    } catch (const std::system_error& error) {
      // Port 113 needs privileges or may be taken; the server can do without ident.
      if (!irc_.AllowIdent()) throw;
      log_.Bot("IdentUnavailable", {{"What", error.what()}});
      irc_.SetAllowIdent(false);
      try {
        irc_.Connect();
      } catch (...) {
        irc_.SetAllowIdent(true);
        throw;
      }
      irc_.SetAllowIdent(true);
    }
  } catch (const std::exception& error) {
    log_.Bot("ConnectFailed", {{"What", error.what()}});
    Retry();
  }
}

bool Bot::AttemptEnded() {
  live_ = false;
  registered_ = false;
  registrationTimer_->Cancel();
  if (stopping_) return false;
  if (const auto refused = refusals_.AttemptEnded(); refused && !config_.retryForever) {
    // Trying again would only be refused again.
    giveUpReason_ = RefusalText(*refused, refusals_.Run());
    exitCode_ = 3;
    log_.Bot("LoginRefused", {{"What", giveUpReason_}, {"Attempts", std::uint64_t{refusals_.Run()}}});
    Stop("the server refused the login for good");
    return false;
  }
  return true;
}

void Bot::Retry() {
  if (AttemptEnded()) irc_.Reconnect();
}

void Bot::ReconnectScheduled(std::int64_t DelayMs, std::string_view Host, std::string_view Port) {
  (void)Host, (void)Port;
  log_.Bot("Reconnecting", {{"DelayMs", DelayMs}});
}

void Bot::Reconnecting(std::string_view Host, std::string_view Port) {
  (void)Host, (void)Port;
  if (stopping_) {
    irc_.Disconnect();
    return;
  }
  Guarded("Reconnecting", [&] { Attempting(); });
}

void Bot::Registered(std::string_view Nick, std::string_view) {
  if (!live_ || stopping_) return;
  Guarded("Registered", [&] {
    registered_ = true;
    refusals_.Welcomed();
    registrationTimer_->Cancel();
    // The server's word on who we are wins over what we asked for.
    if (IsSafeWord(Nick)) irc_.SetNick(Nick);
    log_.Bot("Registered", {{"Nick", irc_.Nick()}, {"Server", irc_.IrcServer()}});
  });
}

void Bot::Stop(std::string_view reason) {
  if (stopping_) {
    Finish();
    return;
  }
  stopping_ = true;
  log_.Bot("Stopping", {{"Reason", reason}});
  registrationTimer_->Cancel();
  dcc_.CloseAll();
  if (files_) files_->CloseAll();
  chats_.CloseAll();
  if (!CanSend()) {
    Finish();
    return;
  }
  // Lines still waiting in the flood-control queue go first: after the QUIT
  // the server reads nothing more, and after the close nothing goes. The
  // QUIT itself must not wait for the budget either.
  if (irc_.FloodControl()) {
    if (irc_.QueuedLines() > 0) log_.Bot("SendingQueuedLines", {{"Lines", std::uint64_t{irc_.QueuedLines()}}});
    irc_.SetFloodControl(false);
  }
  // The server answers QUIT by closing the connection (ConnectionClosed).
  log_.Leaving();
  SendLine("QUIT :tavlo-bot is leaving");
  quitTimer_->Start(config_.quitGrace, [this] {
    graceOver_ = true;
    if (serverDrained_) {
      Finish();
      return;
    }
    // The server has not answered, and some of what we sent has not even
    // left: give it the rest of the drain time, no more.
    const auto left = config_.exitDrainTimeout > config_.quitGrace ? config_.exitDrainTimeout - config_.quitGrace
                                                                   : std::chrono::milliseconds::zero();
    quitTimer_->Start(left, [this] {
      if (!serverDrained_) log_.Bot("UnsentAtExit", {{"WaitedMs", Millis(config_.exitDrainTimeout)}});
      Finish();
    });
  });
}

void Bot::Finish() {
  if (finished_) return;
  finished_ = true;
  live_ = false;
  quitTimer_->Cancel();
  irc_.Disconnect();
  if (finished_callback_) finished_callback_();
}

// Events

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

void Bot::ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                      std::string_view Message) {
  Guarded("ChannelChat", [&] {
    if (Screened(Sender, Mask, Message)) return;
    if (FileCommand(Sender, Mask, Message)) return;
    if (const auto reply = CommandReply(Message); reply && TakeReplyToken()) SendMessage(Channel, *reply, true);
  });
}

void Bot::PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Guarded("PrivateChat", [&] {
    if (Screened(Sender, Mask, Message)) return;
    if (FileCommand(Sender, Mask, Message)) return;
    if (const auto reply = CommandReply(Message); reply && TakeReplyToken()) SendMessage(Sender, *reply, false);
  });
}

void Bot::CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Guarded("CTCP", [&] {
    if (abuse_.Ignored(Sender, Mask)) return NoteDrop("ignored", Sender);
    if (const auto reply = CtcpReply(Message, LocalNow()); reply && TakeReplyToken()) SendNotice(Sender, *reply);
    MalformedOffer(Sender, Message);
  });
}

void Bot::MalformedOffer(std::string_view sender, std::string_view request) {
  const auto notice = MalformedOfferNotice(request);
  if (!notice) return;
  log_.Bot("DccRefused", {{"Sender", sender}, {"Reason", *notice}});
  // Without --no-dcc the sender learns why nothing happens; with it, the
  // bot says nothing to offers at all.
  if (!config_.dcc.accept || stopping_ || !TakeReplyToken()) return;
  SendNotice(sender, *notice);
}

// What users may make the bot do

bool Bot::Screened(std::string_view sender, std::string_view mask, std::string_view message) {
  if (abuse_.Ignored(sender, mask)) {
    NoteDrop("ignored", sender);
    return true;
  }
  if (!IsCostlyCommand(message) || abuse_.TakeCommand(SenderKey(sender, mask), services_.Now())) return false;
  NoteDrop("command", sender);
  return true;
}

void Bot::CtcpDropped(std::string_view Sender, std::string_view, std::string_view, std::uint64_t) {
  NoteDrop("ctcp", Sender);
}

void Bot::NoteDrop(std::string_view what, std::string_view nick) {
  AbuseLimits::Report report;
  if (!abuse_.Dropped(what, services_.Now(), report)) return;
  log_.Bot("Dropped", {{"What", what}, {"Nick", nick}, {"Count", report.count}, {"Total", report.total}});
}

// Server lines

void Bot::Kick(std::string_view Sender, std::string_view, std::string_view Channel, std::string_view Nick,
               std::string_view Reason) {
  if (registered_ && !stopping_ && irc_.SameNick(Nick, irc_.Nick()))
    log_.Bot("Kicked", {{"Channel", Channel}, {"By", Sender}, {"Reason", Reason}});
}

// mIRC's resume handshake and the answers to passive offers.

void Bot::DccResume(std::string_view Sender, std::string_view, std::string_view, std::uint16_t RemotePort,
                    std::uint64_t Position) {
  if (!files_) return;
  Guarded("DccResume", [&] {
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
  Guarded("DccAccept", [&] {
    dcc_.Accepted(Sender, RemotePort, Position,
                  [this](std::string_view a, std::string_view b) { return irc_.SameNick(a, b); });
  });
}

void Bot::PassiveDCCAnswer(std::string_view Sender, std::string_view, std::string_view File, std::string_view IP,
                           std::uint64_t, std::uint16_t RemotePort, std::string_view Token) {
  if (files_) Guarded("PassiveDCCAnswer", [&] { files_->PassiveAnswer(Sender, File, IP, RemotePort, Token); });
}

// The component's network policies at work, in the bot's log.

void Bot::Rejoining(std::string_view Channel, std::int64_t DelayMs, std::uint32_t Attempt) {
  log_.Bot("Rejoining", {{"Channel", Channel}, {"DelayMs", DelayMs}, {"Attempt", std::uint64_t{Attempt}}});
}

void Bot::RejoinRefused(std::string_view Channel, std::int16_t Number, std::string_view Message) {
  log_.Bot("RejoinRefused", {{"Channel", Channel}, {"Reply", std::to_string(Number)}, {"Message", Message}});
}

void Bot::RejoinGivenUp(std::string_view Channel, std::uint32_t Attempts) {
  log_.Bot("RejoinGivenUp", {{"Channel", Channel}, {"Attempts", std::uint64_t{Attempts}}});
}

void Bot::RegainingNick(std::string_view Nick, std::string_view Why) {
  log_.Bot("RegainingNick", {{"Nick", Nick}, {"Why", Why}});
}

void Bot::NickRegained(std::string_view Nick) { log_.Bot("NickRegained", {{"Nick", Nick}}); }

void Bot::RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                     std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) {
  Guarded("RequestDCC", [&] {
    if (stopping_) return;
    if (abuse_.Ignored(Sender, Mask)) return NoteDrop("ignored", Sender);
    if (files_ && files_->AwaitsAnswer(Sender, File)) return;  // ours to send, not to receive
    const bool serverOnLoopback = ClassifyAddress(irc_.ServerSocket().LocalIP()) == AddressKind::Loopback;
    dcc_.Offer(DccOffer{Sender, File, IP, FileSize, RemotePort, RequestType, SenderKey(Sender, Mask)},
               serverOnLoopback);
  });
}

void Bot::Error(std::int16_t Number, std::string_view ErrorMessage) {
  (void)ErrorMessage;
  if (registered_ || !live_) return;
  if (const auto refusal = RefusalOfReply(Number)) {
    refusals_.Refused(*refusal);
    return;
  }
  constexpr std::int16_t kNickInUse = 433;
  if (Number != kNickInUse) return;
  Guarded("Error", [&] {
    const std::string nick = nick_.Taken();
    irc_.SetNick(nick);
    SendLine("NICK " + nick);
  });
}

namespace {

// What to do about a refused certificate, by the cause the socket names;
// empty for every other failure.
std::string_view CertificateAdvice(const std::error_code& code) {
  if (code == tavlo::Errc::TlsNotTrusted)
    return "the server's certificate was not accepted; if it is signed by a private CA, trust that CA with "
           "--tls-ca FILE, or pin the certificate itself with --tls-fingerprint HEX";
  if (code == tavlo::Errc::TlsNameMismatch)
    return "the server's certificate is for another name; give --host as a name (or address) the certificate "
           "carries";
  if (code == tavlo::Errc::TlsCertificateExpired)
    return "the server's certificate has expired or is not valid yet; check this machine's clock";
  if (code == tavlo::Errc::TlsCertificateRejected) return "the server's certificate was not accepted";
  return {};
}

}  // namespace

void Bot::ConnectionClosed(std::string_view Reason) {
  (void)Reason;
  serverDrained_ = true;  // what was not written is gone with the connection
  // The reason is in the log already; a refused certificate gets a word on
  // what to do, since trying again alone will not help. (Not a word about
  // --tls-insecure: that is for a server known to have no real certificate.)
  if (const std::string_view advice = CertificateAdvice(irc_.ServerSocket().LastError().code); !advice.empty())
    log_.Bot("TlsNotVerified", {{"What", std::string(advice)}});
  if (stopping_) {
    Finish();
    return;
  }
  if (!live_) return;
  // The component reconnects after this event, unless the bot stops here.
  Guarded("ConnectionClosed", [&] { AttemptEnded(); });
}

void Bot::SaslResult(std::int16_t Number, std::string_view Account, std::string_view Message) {
  constexpr std::int16_t kLoggedIn = 903;
  if (Number == kLoggedIn) {
    log_.Bot("LoggedIn", {{"Account", Account}, {"What", "logged in as " + std::string(Account)}});
    return;
  }
  log_.Bot("SaslFailed", {{"Number", std::int64_t{Number}}, {"Message", Message}});
  if (!config_.login.saslRequired || !live_ || stopping_) return;
  constexpr std::int16_t kLoginFailed = 904;
  if (Number == kLoginFailed) refusals_.Refused(Refusal::SaslLogin);
  Guarded("SaslResult", [&] {
    log_.Bot("Disconnecting", {{"Reason", "--sasl-required: not logged in"}});
    Retry();
  });
}

// Sending

bool Bot::CanSend() const { return irc_.ServerSocket().State() == platform::SocketState::Connected; }

bool Bot::TakeReplyToken() {
  if (replies_.TryTake(services_.Now())) return true;
  log_.Bot("ReplyDropped", {{"Reason", "too many requests; the bot keeps under the server's flood limit"}});
  return false;
}

void Bot::SendMessage(std::string_view target, std::string_view text, bool channel) {
  if (!CanSend() || !IsSafeWord(target)) return;
  if (channel)
    irc_.ChannelChat(target, text);
  else
    irc_.PrivateChat(target, text);
}

void Bot::SendNotice(std::string_view target, std::string_view text) {
  if (!IsSafeWord(target)) return;
  std::string line = "NOTICE ";
  line.append(target).append(" :").append(text);
  SendLine(line);
}

void Bot::SendLine(std::string_view line) {
  if (!CanSend()) return;
  irc_.SendRaw(line);
}

void Bot::Handed(const platform::Socket& socket, std::string_view data) {
  if (&socket != &irc_.ServerSocket()) return;
  serverDrained_ = false;
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    std::string_view line = data.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string scratch;
    if (!line.empty()) log_.Sent(RedactForLog(line, scratch));
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
}

void Bot::Drained(const platform::Socket& socket) {
  if (&socket != &irc_.ServerSocket()) return;
  serverDrained_ = true;
  // Not inside the socket's own notification.
  if (stopping_ && graceOver_) finishTimer_->Start(std::chrono::milliseconds(0), [this] { Finish(); });
}

}  // namespace tavlo::bot
