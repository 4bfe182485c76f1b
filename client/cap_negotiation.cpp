#include "client/cap_negotiation.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "client/sasl.hpp"
#include "convert/ascii_text.hpp"

namespace tavlo::client {
namespace {

bool IsNumber(std::string_view command, int& number) {
  if (command.size() != 3) return false;
  number = 0;
  for (const char c : command) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

// Each item of a capability list: its name without the modifiers older
// servers put in front ("~", "="), and its value ("PLAIN,EXTERNAL" of
// "sasl=PLAIN,EXTERNAL"; empty when it has none).
template <class OnItem>
void ForEachItem(std::string_view list, OnItem&& onItem) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    bool removed = false;
    while (!item.empty() && (item.front() == '-' || item.front() == '~' || item.front() == '=')) {
      removed = removed || item.front() == '-';
      item.remove_prefix(1);
    }
    const std::size_t equals = item.find('=');
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    item = item.substr(0, equals);
    if (!item.empty()) onItem(item, value, removed);
    start = end + 1;
  }
}

template <class OnName>
void ForEachName(std::string_view list, OnName&& onName) {
  ForEachItem(list, [&onName](std::string_view name, std::string_view, bool removed) { onName(name, removed); });
}

// Whether a comma-separated list of mechanisms (sasl's value) names this one.
bool ListsMechanism(std::string_view list, std::string_view mechanism) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (convert::EqualsIgnoreCase(list.substr(start, end - start), mechanism)) return true;
    start = end + 1;
  }
  return false;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void Remove(std::vector<std::string>& names, std::string_view name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

void CheckText(std::string_view text, const char* what, bool spacesAllowed) {
  const std::string_view bad = spacesAllowed ? std::string_view("\r\n\0", 3) : std::string_view("\r\n\0 ", 4);
  if (text.find_first_of(bad) != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + " holds a line break, NUL" + (spacesAllowed ? "" : " or space"));
}

}  // namespace

const char* MechanismName(SaslMechanism mechanism) {
  switch (mechanism) {
    case SaslMechanism::Plain: return "PLAIN";
    case SaslMechanism::External: return "EXTERNAL";
    case SaslMechanism::ScramSha256: return "SCRAM-SHA-256";
    case SaslMechanism::None: break;
  }
  return "";
}

CapNegotiation::CapNegotiation(platform::Services& services, std::function<void(std::string_view)> send,
                               std::function<void(std::string_view)> queue)
    : services_(services), send_(std::move(send)), queue_(std::move(queue)) {}

CapNegotiation::~CapNegotiation() { ClearSasl(); }

void CapNegotiation::SetWanted(std::vector<std::string> names) {
  for (const std::string& name : names) {
    if (name.empty()) throw std::invalid_argument("capability name is empty");
    CheckText(name, "capability name", false);
  }
  wanted_ = std::move(names);
}

void CapNegotiation::SetPlain(std::string account, Secret password) {
  CheckText(account, "SASL account", true);
  CheckText(password.View(), "SASL password", true);
  ClearSasl();
  mechanism_ = SaslMechanism::Plain;
  account_ = std::move(account);
  password_ = std::move(password);
}

void CapNegotiation::SetScramSha256(std::string account, Secret password) {
  SetPlain(std::move(account), std::move(password));
  mechanism_ = SaslMechanism::ScramSha256;
}

void CapNegotiation::SetExternal(std::string authorisation) {
  CheckText(authorisation, "SASL identity", true);
  ClearSasl();
  mechanism_ = SaslMechanism::External;
  account_ = std::move(authorisation);
}

void CapNegotiation::ClearSasl() {
  password_.Clear();
  account_.clear();
  mechanism_ = SaslMechanism::None;
}

bool CapNegotiation::IsWanted(std::string_view name) const {
  // An sts offer is a policy to follow, never a capability to ask for.
  if (name == "sts") return false;
  if (name == "sasl") return mechanism_ != SaslMechanism::None || Contains(wanted_, name);
  return Contains(wanted_, name) || Contains(alsoWanted_, name);
}

void CapNegotiation::Start() {
  Stop();
  if (!Enabled()) return;
  phase_ = Phase::kListing;
  saslPending_ = mechanism_ != SaslMechanism::None;
  Send("CAP LS 302");
  Arm();
}

void CapNegotiation::Stop() {
  ++generation_;
  if (timer_) timer_->Cancel();
  phase_ = Phase::kOff;
  offered_.clear();
  acknowledged_.clear();
  NoteAcknowledged();
  requested_.clear();
  loggedIn_.clear();
  unanswered_ = 0;
  mechanismListed_ = Listed::kUnsaid;
  saslPending_ = false;
  credentialsSent_ = false;
  scram_.reset();
  scramStep_ = 0;
  Wipe(scramMessage_);
}

void CapNegotiation::Arm() {
  if (timeout_.count() <= 0) return;
  if (!timer_) timer_ = services_.CreateTimer();
  if (!timer_) return;  // services that cannot wait: the server's answers alone move it on
  timer_->Start(timeout_, [this, generation = generation_] {
    if (generation != generation_ || phase_ == Phase::kOff || phase_ == Phase::kRegistered) return;
    if (!Finish(0, {}, "the server did not answer in time")) return;
    End();
  });
}

void CapNegotiation::OnLine(const Message& message) {
  // Most lines are chat: a look at the command's first byte passes them by.
  const std::string_view command = message.Command();
  const char first = command.empty() ? '\0' : command.front();
  if (first != 'C' && first != 'c' && first != 'A' && first != 'a' && (first < '0' || first > '9')) return;
  const std::size_t count = message.ParamCount();
  const auto param = [&message](std::size_t index) { return message.Param(index); };
  int number = 0;
  if (convert::EqualsIgnoreCase(command, "CAP")) {
    if (count < 3) return;
    const bool more = count >= 4 && param(2) == "*";
    OnCap(param(1), more ? param(3) : param(2), more);
  } else if (convert::EqualsIgnoreCase(command, "AUTHENTICATE")) {
    if (count >= 1) OnAuthenticate(param(0));
  } else if (IsNumber(command, number)) {
    const std::string_view text = count > 0 ? param(count - 1) : std::string_view();
    switch (number) {
      case 1:  // registered: the server did not wait for CAP END
        if (phase_ == Phase::kRegistered) return;
        if (!Finish(0, {}, "the server registered us without SASL")) return;
        phase_ = Phase::kRegistered;
        if (timer_) timer_->Cancel();
        return;
      case 410:  // our CAP subcommand was not understood
      case 421:  // no CAP at all: registration goes on without it
        if (phase_ == Phase::kRegistered || count < 2 || !convert::EqualsIgnoreCase(param(1), "CAP")) return;
        if (!Finish(0, {}, "the server has no capability negotiation")) return;
        phase_ = Phase::kRegistered;
        if (timer_) timer_->Cancel();
        return;
      case 900:
        if (count >= 3) loggedIn_.assign(param(2));
        return;
      case 901: loggedIn_.clear(); return;
      case 903:
        if (phase_ != Phase::kAuthenticating) return;
        if (!Finish(903, loggedIn_, text)) return;
        End();
        return;
      case 902:
      case 904:
      case 905:
      case 906:
      case 907:
      case 908:
        if (phase_ != Phase::kAuthenticating) return;
        if (!Finish(static_cast<std::int16_t>(number), {}, text)) return;
        End();
        return;
      default: return;
    }
  }
}

void CapNegotiation::OnCap(std::string_view subcommand, std::string_view list, bool more) {
  if (convert::EqualsIgnoreCase(subcommand, "LS")) {
    if (phase_ != Phase::kListing) return;
    if (!OfferSts(list)) return;
    ForEachItem(list, [this](std::string_view name, std::string_view value, bool) {
      if (!IsWanted(name)) return;
      if (!Contains(offered_, name)) offered_.emplace_back(name);
      // CAP 302 servers name their mechanisms; one without ours would
      // refuse the attempt, so it is not made.
      if (name == "sasl" && !value.empty())
        mechanismListed_ = ListsMechanism(value, MechanismName(mechanism_)) ? Listed::kYes : Listed::kNo;
    });
    Arm();
    if (!more) OnListEnd();
  } else if (convert::EqualsIgnoreCase(subcommand, "ACK")) {
    ForEachName(list, [this](std::string_view name, bool removed) {
      Remove(requested_, name);
      if (removed)
        Remove(acknowledged_, name);
      else if (IsWanted(name) && !Contains(acknowledged_, name))
        acknowledged_.emplace_back(name);
    });
    NoteAcknowledged();
    if (phase_ == Phase::kRequesting && unanswered_ > 0 && --unanswered_ == 0) OnAnswered();
  } else if (convert::EqualsIgnoreCase(subcommand, "NAK")) {
    bool sasl = false;
    ForEachName(list, [&](std::string_view name, bool) {
      Remove(requested_, name);
      sasl = sasl || name == "sasl";
    });
    if (sasl && phase_ == Phase::kRequesting && !Finish(0, {}, "the server refused the sasl capability")) return;
    if (phase_ == Phase::kRequesting && unanswered_ > 0 && --unanswered_ == 0) OnAnswered();
  } else if (convert::EqualsIgnoreCase(subcommand, "NEW")) {
    if (phase_ == Phase::kListing) return;  // the LS still to come names them
    if (!OfferSts(list)) return;
    std::vector<std::string> fresh;
    ForEachName(list, [&](std::string_view name, bool) {
      // SASL belongs to registration: a later offer of it is not taken up.
      if (name != "sasl" && IsWanted(name) && !Contains(acknowledged_, name) && !Contains(fresh, name))
        fresh.emplace_back(name);
    });
    for (const std::string& name : fresh)
      if (!Contains(offered_, name)) offered_.push_back(name);
    if (!fresh.empty()) Request(fresh);
  } else if (convert::EqualsIgnoreCase(subcommand, "DEL")) {
    ForEachName(list, [this](std::string_view name, bool) {
      Remove(offered_, name);
      Remove(acknowledged_, name);
    });
    NoteAcknowledged();
  }
}

bool CapNegotiation::OfferSts(std::string_view list) {
  if (!sts_) return true;
  bool offered = false;
  std::string_view offer;
  ForEachItem(list, [&](std::string_view name, std::string_view value, bool removed) {
    if (name == "sts" && !removed && !offered) {
      offered = true;
      offer = value;
    }
  });
  if (!offered) return true;
  const std::uint64_t generation = generation_;
  sts_(offer);
  return generation == generation_;
}

void CapNegotiation::OnListEnd() {
  if (saslPending_ && !Contains(offered_, "sasl")) {
    if (!Finish(0, {}, "the server does not offer SASL")) return;
  } else if (saslPending_ && mechanismListed_ == Listed::kNo) {
    const std::string message = std::string("the server does not offer SASL ") + MechanismName(mechanism_);
    if (!Finish(0, {}, message)) return;
  }
  std::vector<std::string> names;
  for (const std::string& name : offered_)
    if (name != "sasl" || saslPending_ || Contains(wanted_, name)) names.push_back(name);
  if (names.empty()) {
    End();
    return;
  }
  phase_ = Phase::kRequesting;
  Request(names);
}

// CAP REQ is all or nothing per line: each line is answered by one ACK or
// NAK. Names go in lines of at most 400 bytes, well within a server's 510.
// A name whose REQ is still unanswered is not asked for again.
void CapNegotiation::Request(const std::vector<std::string>& names) {
  std::string line;
  const auto flush = [&] {
    if (line.empty()) return;
    SendRequest(line);
    if (phase_ == Phase::kRequesting) ++unanswered_;
    line.clear();
  };
  for (const std::string& name : names) {
    if (Contains(requested_, name)) continue;
    requested_.push_back(name);
    if (!line.empty() && line.size() + 1 + name.size() > 400) flush();
    if (line.empty())
      line = "CAP REQ :" + name;
    else
      line.append(" ").append(name);
  }
  flush();
  if (phase_ != Phase::kRegistered) Arm();
}

void CapNegotiation::OnAnswered() {
  if (saslPending_ && Contains(acknowledged_, "sasl")) {
    phase_ = Phase::kAuthenticating;
    Send(std::string("AUTHENTICATE ") + MechanismName(mechanism_));
    Arm();
    return;
  }
  if (saslPending_ && !Finish(0, {}, "the server did not acknowledge the sasl capability")) return;
  End();
}

// The credentials go once per attempt. A server that prompts again has
// either lost them or wants them repeated for ever; either way the attempt is
// aborted ("AUTHENTICATE *") and registration goes on without the account.
void CapNegotiation::OnAuthenticate(std::string_view argument) {
  if (phase_ == Phase::kAuthenticating && mechanism_ == SaslMechanism::ScramSha256) return OnScram(argument);
  if (phase_ != Phase::kAuthenticating || argument != "+") return;
  if (credentialsSent_) {
    Send("AUTHENTICATE *");
    if (!Finish(0, {}, "the server asked for the credentials again")) return;
    End();
    return;
  }
  credentialsSent_ = true;
  SendEncoded(mechanism_ == SaslMechanism::Plain ? PlainPayload(account_, password_.View()) : Base64(account_));
}

// SCRAM takes three turns: our first message after the server's prompt, our
// proof after its challenge, and an empty answer once its signature proves
// it knows the password. Each turn goes once; a server message beyond them,
// one that cannot be read, or a wrong signature ends the attempt.
void CapNegotiation::OnScram(std::string_view argument) {
  constexpr std::size_t kMaxScramMessage = 4096;
  if (scramStep_ == 0) {
    if (argument != "+") return;
    scramStep_ = 1;
    scram_ = std::make_unique<ScramSha256>(account_, password_.View());
    SendPayload(scram_->ClientFirst());
    return;
  }
  if (argument != "+") {
    if (scramMessage_.size() + argument.size() > kMaxScramMessage) return Abort("the server's SCRAM message is too long");
    scramMessage_.append(argument);
    if (argument.size() == kAuthenticateChunk) return;  // more pieces follow
  }
  std::optional<std::string> message = Base64Decode(scramMessage_);
  Wipe(scramMessage_);
  if (!message) return Abort("the server's SCRAM message is not base64");
  std::string problem;
  if (scramStep_ == 1) {
    scramStep_ = 2;
    std::optional<std::string> final = scram_->ClientFinal(*message, problem);
    if (!final) return Abort(problem);
    SendPayload(std::move(*final));
  } else if (scramStep_ == 2) {
    scramStep_ = 3;
    if (!scram_->Verify(*message, problem)) return Abort(problem);
    scram_.reset();
    Send("AUTHENTICATE +");
    Arm();
  } else {
    Abort("the server asked for the credentials again");
  }
}

void CapNegotiation::SendPayload(std::string payload) {
  std::string encoded = Base64(payload);
  Wipe(payload);
  SendEncoded(std::move(encoded));
}

void CapNegotiation::SendEncoded(std::string encoded) {
  std::vector<std::string> lines = AuthenticateLines(encoded);
  Wipe(encoded);
  for (const std::string& line : lines) Send(line);
  Wipe(lines);
  Arm();
}

void CapNegotiation::Abort(std::string_view problem) {
  scram_.reset();
  Send("AUTHENTICATE *");
  if (!Finish(0, {}, problem)) return;
  End();
}

bool CapNegotiation::Finish(std::int16_t number, std::string_view account, std::string_view message) {
  if (!saslPending_) return true;
  saslPending_ = false;
  const std::uint64_t generation = generation_;
  if (events_) events_->SaslResult(number, account, message);
  return generation == generation_;
}

void CapNegotiation::End() {
  if (phase_ == Phase::kOff || phase_ == Phase::kRegistered) return;
  phase_ = Phase::kRegistered;
  if (timer_) timer_->Cancel();
  Send("CAP END");
}

bool CapNegotiation::IsAcknowledged(std::string_view name) const {
  for (const std::string& acknowledged : acknowledged_)
    if (acknowledged == name) return true;
  return false;
}

void CapNegotiation::AssumeAcknowledged(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!IsAcknowledged(name)) acknowledged_.push_back(name);
  NoteAcknowledged();
}

}  // namespace tavlo::client
