#include "programs/tavlo-bot/bot.hpp"

#include <ctime>
#include <exception>
#include <system_error>

#include "programs/tavlo-bot/commands.hpp"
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

}  // namespace

Bot::Bot(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, BotConfig config)
    : loop_(loop),
      log_(log),
      config_(std::move(config)),
      fanout_{&log.IrcSink(), this},
      irc_(loop, &fanout_),
      dcc_(loop, log, progress, config_.downloadDir, config_.dcc),
      chats_(loop, log, ChatOfferLimits{config_.dcc.maxSessions, config_.dcc.maxChatEchoBytes, config_.serve.offer,
                                        config_.serve.offerAddress},
             OfferHooks()),
      replies_(ReplyBudget(config_.flood)),
      reconnectTimer_(loop.Context()),
      registrationTimer_(loop.Context()),
      quietTimer_(loop.Context()),
      quitTimer_(loop.Context()) {
  if (config_.flood) irc_.SetFloodControl(*config_.flood);
  if (config_.serveDir) files_ = MakeFileServer();
  dcc_.SetCtcpSender(OfferHooks().ctcp);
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
  // Every line a request costs comes out of the reply budget, a listing page's included.
  auto notice = [this](std::string_view nick, std::string_view text) {
    if (TakeReplyToken()) SendNotice(nick, text);
  };
  return std::make_unique<FileServer>(loop_, log_, *config_.serveDir, config_.serve,
                                      FileServer::Hooks{notice, offer.ctcp, offer.localAddress});
}

bool Bot::FileCommand(std::string_view sender, std::string_view mask, std::string_view message) {
  if (config_.dcc.accept && ChatOffers::IsCommand(message)) {
    if (!stopping_ && TakeReplyToken()) chats_.Command(sender);
    return true;
  }
  if (!files_ || !FileServer::IsCommand(message)) return false;
  if (!stopping_) files_->Command(sender, mask, message);  // its NOTICEs take their reply tokens
  return true;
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

void Bot::Start() {
  wantedNick_ = irc_.Nick();
  if (config_.flood)
    log_.Bot("FloodControl",
             {{"Burst", std::uint64_t{config_.flood->burst}}, {"IntervalMs", Millis(config_.flood->interval)}});
  Connect();
}

void Bot::Connect() {
  if (stopping_) return;
  ++attempt_;
  live_ = true;
  registered_ = false;
  nickAttempt_ = 0;
  pinged_ = false;
  lastHeard_ = std::chrono::steady_clock::now();
  irc_.SetNick(wantedNick_);
  log_.Bot("Connecting", {{"Host", irc_.Host()}, {"Port", irc_.Port()}, {"Nick", wantedNick_}});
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
    ScheduleReconnect();
    return;
  }

  registrationTimer_.expires_after(config_.registrationTimeout);
  registrationTimer_.async_wait([this, attempt = attempt_](const std::error_code& error) {
    if (error || attempt != attempt_ || !live_ || registered_ || stopping_) return;
    log_.Bot("NoWelcome", {{"TimeoutMs", Millis(config_.registrationTimeout)}});
    irc_.Disconnect();
    ScheduleReconnect();
  });
  CheckQuiet();
}

void Bot::CheckQuiet() {
  quietTimer_.expires_after(config_.quietTimeout / 4);
  quietTimer_.async_wait([this, attempt = attempt_](const std::error_code& error) {
    if (error || attempt != attempt_ || !live_ || stopping_) return;
    const auto silent = std::chrono::steady_clock::now() - lastHeard_;
    if (silent >= 2 * config_.quietTimeout) {
      log_.Bot("ServerSilent", {{"SilentMs", Millis(std::chrono::duration_cast<std::chrono::milliseconds>(silent))}});
      irc_.Disconnect();
      ScheduleReconnect();
      return;
    }
    if (silent >= config_.quietTimeout && registered_ && !pinged_) {
      pinged_ = true;
      Guarded("CheckQuiet", [&] { SendLine("PING :" + (irc_.IrcServer().empty() ? wantedNick_ : irc_.IrcServer())); });
    }
    CheckQuiet();
  });
}

void Bot::ScheduleReconnect() {
  live_ = false;
  registered_ = false;
  registrationTimer_.cancel();
  quietTimer_.cancel();
  if (stopping_) return;
  const auto delay = backoff_.Next();
  log_.Bot("Reconnecting", {{"DelayMs", Millis(delay)}});
  reconnectTimer_.expires_after(delay);
  reconnectTimer_.async_wait([this](const std::error_code& error) {
    if (error || stopping_) return;
    Connect();
  });
}

void Bot::Registered(std::string_view Nick, std::string_view) {
  if (!live_ || stopping_) return;
  Guarded("Registered", [&] {
    registered_ = true;
    backoff_.Reset();
    registrationTimer_.cancel();
    // The server's word on who we are wins over what we asked for.
    if (IsSafeWord(Nick)) irc_.SetNick(Nick);
    log_.Bot("Registered", {{"Nick", irc_.Nick()}, {"Server", irc_.IrcServer()}});
    for (const std::string& channel : channels_) SendLine("JOIN " + channel);
  });
}

void Bot::Stop(std::string_view reason) {
  if (stopping_) {
    Finish();
    return;
  }
  stopping_ = true;
  log_.Bot("Stopping", {{"Reason", reason}});
  reconnectTimer_.cancel();
  registrationTimer_.cancel();
  quietTimer_.cancel();
  dcc_.CloseAll();
  if (files_) files_->CloseAll();
  chats_.CloseAll();
  if (!CanSend()) {
    Finish();
    return;
  }
  // The server answers QUIT by closing the connection (ConnectionClosed).
  SendLine("QUIT :tavlo-bot is leaving");
  quitTimer_.expires_after(config_.quitGrace);
  quitTimer_.async_wait([this](const std::error_code& error) {
    if (!error) Finish();
  });
}

void Bot::Finish() {
  if (finished_) return;
  finished_ = true;
  live_ = false;
  quitTimer_.cancel();
  irc_.Disconnect();
  loop_.Stop();
}

// Events

void Bot::RawData(std::string_view RawData) {
  lastHeard_ = std::chrono::steady_clock::now();
  pinged_ = false;
  if (files_) Guarded("RawData", [&] { files_->RawLine(RawData); });
  Guarded("RawData", [&] { dcc_.RawLine(RawData); });
  // The component has taken the reply's tokens in before this event.
  if (IsNumericReply(RawData, "005")) {
    if (const auto length = irc_.ServerSupportValue("NICKLEN")) nickLength_ = ParseNickLength(*length);
  }
}

void Bot::ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                      std::string_view Message) {
  Guarded("ChannelChat", [&] {
    if (FileCommand(Sender, Mask, Message)) return;
    if (const auto reply = CommandReply(Message); reply && TakeReplyToken()) SendMessage(Channel, *reply, true);
  });
}

void Bot::PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  Guarded("PrivateChat", [&] {
    if (FileCommand(Sender, Mask, Message)) return;
    if (const auto reply = CommandReply(Message); reply && TakeReplyToken()) SendMessage(Sender, *reply, false);
  });
}

void Bot::CTCP(std::string_view Sender, std::string_view Mask, std::string_view Message) {
  (void)Mask;
  Guarded("CTCP", [&] {
    if (const auto reply = CtcpReply(Message, LocalNow()); reply && TakeReplyToken()) SendNotice(Sender, *reply);
  });
}

void Bot::RequestDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                     std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) {
  (void)Mask;
  Guarded("RequestDCC", [&] {
    if (stopping_) return;
    if (files_ && files_->IsPassiveAnswer(Sender, File, RemotePort)) return;  // ours to send, not to receive
    dcc_.Offer(DccOffer{Sender, File, IP, FileSize, RemotePort, RequestType});
  });
}

void Bot::Error(std::int16_t Number, std::string_view ErrorMessage) {
  (void)ErrorMessage;
  constexpr std::int16_t kNickInUse = 433;
  if (Number != kNickInUse || registered_ || !live_) return;
  Guarded("Error", [&] {
    const std::string nick = AlternateNick(wantedNick_, ++nickAttempt_, nickLength_);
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
           "--tls-ca FILE";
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
  Guarded("ConnectionClosed", [&] { ScheduleReconnect(); });
}

// Sending

bool Bot::CanSend() const { return irc_.ServerSocket().State() == platform::SocketState::Connected; }

bool Bot::TakeReplyToken() {
  if (replies_.TryTake(std::chrono::steady_clock::now())) return true;
  log_.Bot("ReplyDropped", {{"Reason", "too many requests; the bot keeps under the server's flood limit"}});
  return false;
}

void Bot::SendMessage(std::string_view target, std::string_view text, bool channel) {
  if (!CanSend() || !IsSafeWord(target)) return;
  std::string line = "PRIVMSG ";
  line.append(target).append(" :").append(text);
  log_.Sent(line);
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
  log_.Sent(line);
  irc_.SendRaw(line);
}

}  // namespace tavlo::bot
