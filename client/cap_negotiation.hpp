#pragma once
// IRCv3 capability negotiation (CAP 302) and SASL during registration, and
// the capability changes a server announces later (cap-notify).
//
// It only watches lines and writes its own: every line it reads is still
// dispatched as before, so the host's events do not change. It is idle, and
// sends nothing, unless the host wants a capability or SASL.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc_events.hpp"
#include "tavlo/message.hpp"
#include "tavlo/sasl_mechanism.hpp"
#include "tavlo/secret.hpp"
#include "tavlo/services.hpp"
#include "client/scram.hpp"

namespace tavlo::client {

// The name AUTHENTICATE and a server's sasl= list give the mechanism.
const char* MechanismName(SaslMechanism mechanism);

class CapNegotiation {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  // `send` writes a line at once (registration never waits behind a queue);
  // `queue` sends a line as the host's own lines go, paced by flood control
  // when it is on: what a server's later CAP NEW asks for waits its turn.
  CapNegotiation(platform::Services& services, std::function<void(std::string_view)> send,
                 std::function<void(std::string_view)> queue);
  ~CapNegotiation();
  CapNegotiation(const CapNegotiation&) = delete;
  CapNegotiation& operator=(const CapNegotiation&) = delete;

  void SetEvents(IrcEvents* events) { events_ = events; }

  // Capabilities asked for when the server offers them; "sasl" is added by
  // itself while a mechanism is set.
  // A name that is empty or holds a space, line break or NUL throws
  // std::invalid_argument and changes nothing.
  void SetWanted(std::vector<std::string> names);
  const std::vector<std::string>& Wanted() const { return wanted_; }
  // Asked for beside Wanted() on the component's own behalf (state
  // tracking); Wanted() stays as the host set it.
  void SetAlsoWanted(std::vector<std::string> names) { alsoWanted_ = std::move(names); }
  // Strict Transport Security: while a handler is set, every connection
  // lists the capabilities, and each `sts` offer (in CAP LS and CAP NEW) goes
  // to it with its value. The handler may end the connection (Stop): then
  // the rest of the line is passed by.
  void SetStsHandler(std::function<void(std::string_view value)> handler) { sts_ = std::move(handler); }
  void SetPlain(std::string account, Secret password);
  void SetScramSha256(std::string account, Secret password);
  void SetExternal(std::string authorisation);
  void ClearSasl();
  SaslMechanism Mechanism() const { return mechanism_; }
  const std::string& SaslAccount() const { return account_; }
  // How long registration waits for each answer of the negotiation.
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds Timeout() const { return timeout_; }

  // Whether a connection starts with CAP LS: something is wanted.
  bool Enabled() const {
    return !wanted_.empty() || !alsoWanted_.empty() || mechanism_ != SaslMechanism::None || sts_ != nullptr;
  }
  // Whether lines are of interest now: during registration, and while the
  // server may still add or drop a wanted capability.
  bool Listening() const { return phase_ != Phase::kOff; }

  // A new connection: "CAP LS 302", and the wait for its answer.
  void Start();
  // The connection is gone; what it acknowledged goes with it.
  void Stop();
  // One received line, as the line's scan read it.
  void OnLine(const Message& message);

  const std::vector<std::string>& Acknowledged() const { return acknowledged_; }
  // Whether the server acknowledged this capability on this connection.
  bool IsAcknowledged(std::string_view name) const;
  // IsAcknowledged("echo-message"), kept as a flag: the receive path asks for every line.
  bool EchoMessage() const { return echoMessage_; }
  // Replays and tests: these count as acknowledged until the connection ends.
  void AssumeAcknowledged(const std::vector<std::string>& names);
  // The account that SASL logged in to, empty before.
  const std::string& LoggedInAccount() const { return loggedIn_; }

 private:
  // After every change to acknowledged_.
  void NoteAcknowledged() { echoMessage_ = IsAcknowledged("echo-message"); }
  enum class Phase { kOff, kListing, kRequesting, kAuthenticating, kRegistered };
  // Whether CAP LS's sasl= value names our mechanism (kUnsaid: no value).
  enum class Listed { kUnsaid, kYes, kNo };

  void OnCap(std::string_view subcommand, std::string_view list, bool more);
  // Hands the list's sts offer to the handler; false when that ended the connection.
  bool OfferSts(std::string_view list);
  void OnListEnd();
  void Request(const std::vector<std::string>& names);
  void OnAnswered();
  void OnAuthenticate(std::string_view argument);
  void OnScram(std::string_view argument);
  // Ends the attempt with "AUTHENTICATE *" and a SaslResult 0 saying why.
  void Abort(std::string_view problem);
  // A payload as AUTHENTICATE lines of 400-byte pieces, wiped after.
  void SendPayload(std::string payload);
  // The same for a payload already in base64.
  void SendEncoded(std::string encoded);
  // Reports the SASL attempt once; false when the host's handler started
  // over (a new connection), so the caller must not go on.
  bool Finish(std::int16_t number, std::string_view account, std::string_view message);
  void End();
  void Arm();
  bool IsWanted(std::string_view name) const;
  void Send(std::string_view line) { send_(line); }
  // Registration's lines at once, later ones through the host's pacing.
  void SendRequest(std::string_view line) { (phase_ == Phase::kRegistered ? queue_ : send_)(line); }

  platform::Services& services_;
  std::function<void(std::string_view)> send_;
  std::function<void(std::string_view)> queue_;
  std::function<void(std::string_view)> sts_;
  IrcEvents* events_ = nullptr;
  std::unique_ptr<platform::Timer> timer_;  // nullptr on services without timers
  std::chrono::milliseconds timeout_ = kDefaultTimeout;

  std::vector<std::string> wanted_;
  std::vector<std::string> alsoWanted_;
  SaslMechanism mechanism_ = SaslMechanism::None;
  std::string account_;
  Secret password_;  // wiped when replaced or dropped

  Phase phase_ = Phase::kOff;
  // Only wanted names are kept from the server's lists, so however much a
  // server announces, what is held stays within what the host asked for.
  std::vector<std::string> offered_;
  std::vector<std::string> acknowledged_;
  bool echoMessage_ = false;  // acknowledged_ holds "echo-message"; see NoteAcknowledged
  Listed mechanismListed_ = Listed::kUnsaid;
  std::size_t unanswered_ = 0;  // CAP REQs of registration without ACK or NAK
  // Names asked for and not yet acknowledged or refused: however often a
  // server offers one anew (CAP NEW after CAP DEL), one REQ for it is out.
  std::vector<std::string> requested_;
  bool saslPending_ = false;    // a SASL attempt that has not been reported yet
  bool credentialsSent_ = false;  // this attempt's AUTHENTICATE payload went out
  // SCRAM: the exchange under way, the steps it took, and the server's
  // message gathered from its 400-byte pieces (at most 4 KiB).
  std::unique_ptr<ScramSha256> scram_;
  int scramStep_ = 0;
  std::string scramMessage_;
  std::string loggedIn_;
  std::uint64_t generation_ = 0;  // bumped by Start and Stop
};

}  // namespace tavlo::client
