#include "tavlo-bot/bot_connection.hpp"

#include <stdexcept>
#include <system_error>

#include "tavlo/error.hpp"
#include "tavlo-bot/commands.hpp"
#include "tavlo-bot/guarded.hpp"

namespace tavlo::bot {
namespace {

std::int64_t Millis(std::chrono::milliseconds duration) { return static_cast<std::int64_t>(duration.count()); }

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

BotConnection::BotConnection(iRC& irc, platform::Services& services, EventLog& log, BotSender& sender,
                             const BotConfig& config, Hooks hooks)
    : irc_(irc),
      log_(log),
      sender_(sender),
      config_(config),
      hooks_(std::move(hooks)),
      refusals_(config.refusalLimit),
      registrationTimer_(services.CreateTimer()),
      quitTimer_(services.CreateTimer()),
      finishTimer_(services.CreateTimer()) {
  if (!registrationTimer_) throw std::logic_error("the bot needs services with timers");
}

void BotConnection::Start() {
  if (config_.flood)
    log_.Bot("FloodControl",
             {{"Burst", std::uint64_t{config_.flood->burst}}, {"IntervalMs", Millis(config_.flood->interval)}});
  Connect();
}

void BotConnection::Attempting() {
  ++attempt_;
  state_ = State::Connecting;
  written_ = true;
  const std::string nick = hooks_.attemptNick();
  irc_.SetNick(nick);
  log_.Bot("Connecting", {{"Host", irc_.Host()}, {"Port", irc_.Port()}, {"Nick", nick}});
  registrationTimer_->Start(config_.registrationTimeout, [this, attempt = attempt_] {
    if (attempt != attempt_ || state_ != State::Connecting) return;
    log_.Bot("NoWelcome", {{"TimeoutMs", Millis(config_.registrationTimeout)}});
    Retry();
  });
}

void BotConnection::Connect() {
  if (Leaving()) return;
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

bool BotConnection::AttemptEnded() {
  registrationTimer_->Cancel();
  if (Leaving()) return false;
  state_ = State::Waiting;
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

void BotConnection::Retry() {
  if (AttemptEnded()) irc_.Reconnect();
}

void BotConnection::Reconnecting() {
  if (Leaving()) {
    irc_.Disconnect();
    return;
  }
  Guarded(log_, "Reconnecting", [&] { Attempting(); });
}

void BotConnection::Welcomed(std::string_view nick) {
  if (!OnNetwork()) return;
  Guarded(log_, "Registered", [&] {
    state_ = State::Registered;
    refusals_.Welcomed();
    registrationTimer_->Cancel();
    // The server's word on who we are wins over what we asked for.
    if (IsSafeWord(nick)) irc_.SetNick(nick);
    log_.Bot("Registered", {{"Nick", irc_.Nick()}, {"Server", irc_.IrcServer()}});
  });
}

void BotConnection::Refused(Refusal refusal) { refusals_.Refused(refusal); }

void BotConnection::SaslFailed(std::int16_t number) {
  if (!config_.login.saslRequired || !OnNetwork()) return;
  constexpr std::int16_t kLoginFailed = 904;
  if (number == kLoginFailed) refusals_.Refused(Refusal::SaslLogin);
  Guarded(log_, "SaslResult", [&] {
    log_.Bot("Disconnecting", {{"Reason", "--sasl-required: not logged in"}});
    Retry();
  });
}

void BotConnection::Closed() {
  written_ = true;  // what was not written is gone with the connection
  // The reason is in the log already; a refused certificate gets a word on
  // what to do, since trying again alone will not help. (Not a word about
  // --tls-insecure: that is for a server known to have no real certificate.)
  if (const std::string_view advice = CertificateAdvice(irc_.ServerSocket().LastError().code); !advice.empty())
    log_.Bot("TlsNotVerified", {{"What", std::string(advice)}});
  if (Leaving()) {
    Finish();
    return;
  }
  if (!OnNetwork()) return;
  // The component reconnects after this event, unless the bot stops here.
  Guarded(log_, "ConnectionClosed", [&] { AttemptEnded(); });
}

void BotConnection::Stop(std::string_view reason) {
  if (Leaving()) {
    Finish();
    return;
  }
  state_ = State::Leaving;
  log_.Bot("Stopping", {{"Reason", reason}});
  registrationTimer_->Cancel();
  hooks_.leaving();
  if (!sender_.CanSend()) {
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
  // The server answers QUIT by closing the connection (Closed).
  log_.Leaving();
  sender_.Line("QUIT :tavlo-bot is leaving");
  quitTimer_->Start(config_.quitGrace, [this] { GraceOver(); });
}

void BotConnection::GraceOver() {
  if (state_ != State::Leaving) return;
  state_ = State::Draining;
  if (written_) {
    Finish();
    return;
  }
  // The server has not answered, and some of what we sent has not even
  // left: give it the rest of the drain time, no more.
  const auto left = config_.exitDrainTimeout > config_.quitGrace ? config_.exitDrainTimeout - config_.quitGrace
                                                                 : std::chrono::milliseconds::zero();
  quitTimer_->Start(left, [this] {
    if (state_ != State::Draining) return;
    if (!written_) log_.Bot("UnsentAtExit", {{"WaitedMs", Millis(config_.exitDrainTimeout)}});
    Finish();
  });
}

void BotConnection::Drained() {
  written_ = true;
  // Not inside the socket's own notification.
  if (state_ == State::Draining) finishTimer_->Start(std::chrono::milliseconds(0), [this] { Finish(); });
}

void BotConnection::Finish() {
  if (state_ == State::Finished) return;
  state_ = State::Finished;
  quitTimer_->Cancel();
  irc_.Disconnect();
  if (hooks_.finished) hooks_.finished();
}

}  // namespace tavlo::bot
