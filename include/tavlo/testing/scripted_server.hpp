#pragma once
/// \file
/// A scripted IRC server for tests: a host's iRC connects to it through
/// FakeServices, with no sockets and no threads. It registers the client
/// (CAP LS/REQ/END, SASL, then 001 to 005 and the MOTD) the way its
/// ServerScript says, answers PING, JOIN, PART and QUIT, lets the test say
/// lines as the server or as other users, and keeps every line the client
/// sent for the test to read.
///
///   tavlo::testing::FakeServices services;
///   tavlo::testing::ScriptedServer server(services);
///   tavlo::iRC irc(services, &bot);
///   irc.Connect("irc.test", "6667");
///   server.SayAs("alice", "PRIVMSG #room :!ping");
///   std::optional<std::string> reply = server.WaitForSent("^PRIVMSG #room ");
///
/// Everything runs inside the calls the test makes: a call that lets the
/// client answer (Say..., NextSent, WaitForSent) first runs the services'
/// queue. Time moves only through FakeServices::Advance, or WaitForSent's
/// `within`.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/testing/fake_services.hpp"

namespace tavlo::testing {

/// How the server answers SASL.
enum class SaslAnswer {
  Accept,  ///< 900 and 903: logged in (to the account and password of `saslAccounts`, when it is set)
  Fail,    ///< 904: the account or password is wrong
};

/// What the scripted server is like. The defaults: a server that registers
/// anyone, offers no capabilities (CAP is answered 421, as old servers do)
/// and answers every PING.
struct ServerScript {
  /// The server's name, the source of its lines.
  std::string name = "irc.test";
  /// The network's name in the welcome text.
  std::string network = "TestNet";
  /// The 005 (ISUPPORT) tokens, in order, 13 to a line.
  std::vector<std::string> isupport = {"CASEMAPPING=rfc1459", "CHANTYPES=#&", "NICKLEN=30", "PREFIX=(ov)@+",
                                       "CHANMODES=beI,k,l,imnpst", "NETWORK=TestNet"};
  /// Offered in CAP LS; empty: the server has no capability negotiation.
  std::vector<std::string> capabilities;
  /// Above 0: CAP LS comes in lines of this many names, all but the last
  /// marked as continued ("CAP * LS * :...").
  std::size_t capabilitiesPerLine = 0;
  /// Asked for in a CAP REQ, these make the server refuse the whole request (NAK).
  std::vector<std::string> refusedCapabilities;
  /// How SASL logins are answered.
  SaslAnswer sasl = SaslAnswer::Accept;
  /// The mechanisms the server takes; another is answered 908 (naming these) and 904.
  std::vector<std::string> saslMechanisms = {"PLAIN", "EXTERNAL"};
  /// Account to password; empty: any PLAIN login is accepted.
  std::map<std::string, std::string> saslAccounts;
  /// Nicks held by others: asking for one is answered 433.
  std::vector<std::string> nicksInUse;
  /// The first this many connections are told "ERROR :... reconnecting too
  /// fast" and closed as soon as they register, as a throttling server does.
  unsigned throttledConnections = 0;
  /// False: PINGs go unanswered (StopAnsweringPings).
  bool answerPings = true;
  /// Empty: 422 (no MOTD).
  std::vector<std::string> motd = {"Welcome to the scripted test server"};
  /// Other users already in a channel, shown in the 353 after the client joins.
  std::map<std::string, std::vector<std::string>> channelMembers;
};

/// An IRC server played by FakeServices: it registers the client as its
/// ServerScript says, answers PING, says what the test tells it to and keeps
/// every line the client sent.
class ScriptedServer final : public FakePeer {
 public:
  /// Serves connections to `host` and `port` (empty and 0: any) of `services`.
  explicit ScriptedServer(FakeServices& services, ServerScript script = {}, std::string host = {},
                          std::int32_t port = 0);
  ~ScriptedServer() override;
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// The script, to change for the next connection or line.
  ServerScript& Script() { return script_; }

  // --- saying things (to the latest connection; nothing when none is up) ---
  /// A line exactly as given, CR LF added.
  void Say(std::string_view line);
  /// ":<server name> " + text, e.g. SayAsServer("NOTICE * :maintenance soon").
  void SayAsServer(std::string_view text);
  /// ":<source> " + text, where a source without '!' stands for
  /// "<nick>!<nick>@users.test": SayAs("alice", "PRIVMSG #room :hi").
  void SayAs(std::string_view source, std::string_view text);
  /// Raw bytes, line ends or not.
  void SayBytes(std::string_view bytes);
  /// The server ends the connection (as after ERROR, without one).
  void CloseConnection();

  // --- canned happenings (see also scenarios.hpp) ---
  /// `by` kicks the client (or `nick`) from `channel`.
  void Kick(std::string_view channel, std::string_view by, std::string_view reason, std::string_view nick = {});
  /// The link between `hub` and `leaf` breaks and `nicks` quit with the
  /// netsplit reason "hub leaf": inside a netsplit BATCH when the client
  /// acknowledged the batch capability, as plain QUITs otherwise.
  void Netsplit(const std::vector<std::string>& nicks, std::string_view hub = "hub.test",
                std::string_view leaf = "leaf.test");
  /// From now on PINGs go unanswered.
  void StopAnsweringPings() { script_.answerPings = false; }

  // --- what the client sent ---
  /// Every line of every connection, in order, without line ends.
  const std::vector<std::string>& Sent() const { return sent_; }
  /// The next line not yet taken by NextSent or WaitForSent, if one was sent.
  std::optional<std::string> NextSent();
  /// The first line not yet taken that matches `pattern` (ECMAScript regular
  /// expression, searched anywhere in the line); the lines before it are
  /// taken too. Without one, moves the virtual clock on, timer by timer, for
  /// up to `within`, and gives nothing if none came by then.
  std::optional<std::string> WaitForSent(std::string_view pattern,
                                         std::chrono::steady_clock::duration within = std::chrono::seconds(0));
  /// Lets the client go on, then forgets the lines not yet taken.
  void SkipSent();
  /// Lets the client go on until the server has welcomed it (001), moving
  /// the virtual clock on for up to `within`; false if it was not by then.
  bool WaitForRegistration(std::chrono::steady_clock::duration within = std::chrono::seconds(0));

  // --- the client as the server sees it ---
  /// A connection is up.
  bool IsConnected() const { return live_ != nullptr; }
  /// Connections taken so far, throttled ones included.
  unsigned Connections() const { return connections_; }
  /// 001 was sent on the latest connection.
  bool Registered() const { return registered_; }
  /// The client's nick as last told (NICK).
  const std::string& ClientNick() const { return nick_; }
  /// Capabilities acknowledged on the latest connection.
  const std::vector<std::string>& Acknowledged() const { return acked_; }
  /// The account SASL logged in to on the latest connection, empty before.
  const std::string& Account() const { return account_; }
  /// The authorisation identity of the last PLAIN login tried (its first
  /// field); a server takes it empty or the same as the account, and
  /// refuses any other.
  const std::string& SaslAuthorisation() const { return saslAuthorisation_; }
  /// PINGs from the client left unanswered (StopAnsweringPings).
  unsigned UnansweredPings() const { return unansweredPings_; }

  // FakePeer
  void PeerConnected(FakeSocket& socket) override;
  void PeerReceived(FakeSocket& socket, std::string_view bytes) override;
  void PeerClosed(FakeSocket& socket) override;

 private:
  void OnLine(std::string_view line);
  void OnCap(const std::vector<std::string>& words);
  void OnAuthenticate(const std::vector<std::string>& words);
  void OnNick(std::string_view nick);
  void OnJoin(std::string_view channels);
  void TryRegister();
  void Welcome();
  void Reply(std::string_view numeric, std::string_view text);
  void Write(std::string_view line);
  std::string ClientMask() const;
  std::string NickOrStar() const { return nick_.empty() ? std::string("*") : nick_; }
  bool Offers(std::string_view capability) const;

  FakeServices& services_;
  ServerScript script_;
  FakeSocket* live_ = nullptr;
  std::string pending_;  ///< received bytes after the last line end
  std::vector<std::string> sent_;
  std::size_t taken_ = 0;
  unsigned connections_ = 0;
  unsigned unansweredPings_ = 0;
  unsigned batches_ = 0;

  /// The latest connection's registration.
  std::string nick_;
  std::string user_;
  bool gotUser_ = false;
  bool negotiating_ = false;  ///< CAP LS came first: registration waits for CAP END
  bool registered_ = false;
  std::vector<std::string> acked_;
  std::string saslMechanism_;
  std::string saslPayload_;
  std::string account_;
  std::string saslAuthorisation_;
};

}  // namespace tavlo::testing
