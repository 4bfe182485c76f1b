#pragma once
// The machinery behind tavlo::iRC: state, receive path, dispatch context and
// socket notifications. Internal; hosts use the public iRC in <tavlo/irc.hpp>.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/batch_tracker.hpp"
#include "client/cap_negotiation.hpp"
#include "client/ctcp_flood_limit.hpp"
#include "client/dispatch_context.hpp"
#include "client/ident_responder.hpp"
#include "client/isupport.hpp"
#include "client/nick_regain.hpp"
#include "client/own_mask.hpp"
#include "client/policy_host.hpp"
#include "client/reconnect_supervisor.hpp"
#include "client/rejoin_after_kick.hpp"
#include "client/split_line.hpp"
#include "client/state/tracker.hpp"
#include "client/sts_policies.hpp"
#include "tavlo/irc_events.hpp"
#include "client/line_reader.hpp"
#include "client/liveness_check.hpp"
#include "client/message_tags.hpp"
#include "client/send_queue.hpp"
#include "tavlo/extent.hpp"
#include "tavlo/property_bag.hpp"
#include "tavlo/secret.hpp"
#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"

namespace tavlo::client {

class IrcClient final : private DispatchContext, private PolicyHost, private platform::SocketEvents {
 public:
  explicit IrcClient(platform::Services& services, IrcEvents* events = nullptr);
  ~IrcClient() override;
  IrcClient(const IrcClient&) = delete;
  IrcClient& operator=(const IrcClient&) = delete;

  // Where events go; nullptr drops them. Not owned.
  void SetEvents(IrcEvents* events);

  // Properties are stored exactly as set; they are checked only where used.
  const std::string& Host() const { return host_; }
  void SetHost(std::string value) { host_ = std::move(value); }
  // A decimal port; "+6697" (a leading '+') means TLS on that port.
  const std::string& Port() const { return port_; }
  void SetPort(std::string value) { port_ = std::move(value); }
  const std::string& Nick() const override { return nick_; }
  // Also called by the dispatcher when the server confirms our own nick change.
  void SetNick(std::string_view value) override { nick_.assign(value); }
  bool IsOwnNick(std::string_view nick) const override { return NicksEqual(nick, nick_, isupport_.Mapping()); }
  const std::string& Email() const { return email_; }
  void SetEmail(std::string value) { email_ = std::move(value); }
  const std::string& RealName() const { return realName_; }
  void SetRealName(std::string value) { realName_ = std::move(value); }
  bool AllowIdent() const { return allowIdent_; }
  void SetAllowIdent(bool value) { allowIdent_ = value; }
  const std::string& IrcServer() const { return ircServer_; }
  std::uint64_t TotalBytes() const { return totalBytes_; }
  bool IsConnected() const { return socket_->State() == platform::SocketState::Connected; }

  // Behaviour of each member: the public iRC in <tavlo/irc.hpp>.
  std::optional<std::string> Connect(std::string_view host = {}, std::string_view port = {});
  // Closes the connection. No QUIT is sent and no event is raised.
  void Disconnect();
  // Closes the connection as Disconnect does, then lets the reconnect policy try again.
  void Reconnect();

  void SetReconnectPolicy(std::optional<ReconnectPolicy> policy) {
    reconnect_.SetPolicy(std::move(policy));
    NoteLineHooks();
  }
  const std::optional<ReconnectPolicy>& ReconnectPolicyInUse() const { return reconnect_.Policy(); }
  void SetRejoinPolicy(std::optional<RejoinPolicy> policy) {
    rejoin_.SetPolicy(std::move(policy));
    NoteLineHooks();
  }
  const std::optional<RejoinPolicy>& RejoinPolicyInUse() const { return rejoin_.Policy(); }
  void SetNickRegainPolicy(std::optional<NickRegainPolicy> policy) {
    regain_.SetPolicy(std::move(policy));
    NoteLineHooks();
  }
  const std::optional<NickRegainPolicy>& NickRegainPolicyInUse() const { return regain_.Policy(); }
  void SetCtcpFloodLimit(std::optional<CtcpFloodPolicy> policy);
  std::optional<CtcpFloodPolicy> CtcpFloodLimitInUse() const;
  std::uint64_t DroppedCtcp() const { return ctcpLimit_ ? ctcpLimit_->Dropped() + ctcpDroppedBefore_ : ctcpDroppedBefore_; }
  void SetBotMode(bool on);
  // Strict Transport Security: behaviour in <tavlo/irc.hpp>.
  void SetStsPolicy(std::optional<StsSettings> settings);
  const std::optional<StsSettings>& StsPolicyInUse() const { return sts_; }
  std::vector<StsHostPolicy> StsPolicies() const { return stsStore_.Valid(WallNow()); }
  void SetStsPolicies(std::vector<StsHostPolicy> policies) { stsStore_.Replace(std::move(policies), WallNow()); }
  // IRCv3 batch, labeled-response, echo-message: behaviour in <tavlo/irc.hpp>.
  std::string_view CurrentBatch() const;
  std::string_view CurrentLabel() const;
  std::string SendLabeled(std::string_view line);
  void AssumeAcknowledged(const std::vector<std::string>& names) { caps_.AssumeAcknowledged(names); }
  bool BotMode() const { return botMode_; }

  void SetFloodControl(bool on);
  void SetFloodControl(FloodPolicy policy);
  bool FloodControl() const { return queue_ != nullptr; }
  FloodPolicy FloodControlPolicy() const { return queue_ ? queue_->Policy() : FloodPolicy{}; }
  // Lines waiting in the flood-control queue.
  std::size_t QueuedLines() const { return queue_ ? queue_->Size() : 0; }
  std::uint64_t DroppedQueuedLines() const { return droppedBefore_ + (queue_ ? queue_->Dropped() : 0); }

  // What the server's 005 replies advertised on this connection.
  const IsupportMap::Map& ServerSupport() const { return isupport_.Entries(); }
  std::optional<std::string> ServerSupportValue(std::string_view key) const;
  void SetServerSupportLimit(std::size_t bytes) { isupport_.SetLimit(bytes); }
  std::size_t ServerSupportLimit() const { return isupport_.Limit(); }
  bool SameNick(std::string_view a, std::string_view b) const { return NicksEqual(a, b, isupport_.Mapping()); }
  std::string UserHost() const { return ownMask_.Known(); }

  // One PRIVMSG per non-empty line of the message, each cut to fit the line
  // the server relays (client/message_split.hpp). A target holding CR, LF,
  // NUL or a space throws std::invalid_argument and sends nothing.
  void PrivateChat(std::string_view nick, std::string_view message);
  void ChannelChat(std::string_view channel, std::string_view message);
  // Sends the text as one raw protocol line, unchanged.
  void SendRaw(std::string_view rawData);

  // Command helpers: behaviour of each in <tavlo/irc.hpp>.
  void Join(std::string_view channel, std::string_view key);
  void Part(std::string_view channel, std::string_view reason);
  void Notice(std::string_view target, std::string_view text);
  void Action(std::string_view target, std::string_view text);
  void Quit(std::string_view reason);
  void Kick(std::string_view channel, std::string_view nick, std::string_view reason);
  void SetTopic(std::string_view channel, std::string_view topic);
  void Mode(std::string_view target, std::string_view modes);
  void Invite(std::string_view nick, std::string_view channel);

  // Token intToken (1-based) of strData, cut at the character intAscii.
  std::optional<std::string> GetToken(std::string_view strData, std::int16_t intToken,
                                      std::int16_t intAscii) const;

  void ReadProperties(platform::PropertyBag& bag);
  void WriteProperties(platform::PropertyBag& bag) const;
  // The component always takes the icon box's size, height first.
  void Resize(platform::Extent& extent) const;

  // The server socket, for hosts that want its state or addresses.
  const platform::Socket& ServerSocket() const { return *socket_; }

  // Modern networks: behaviour of each member in <tavlo/irc.hpp>.
  void SetServerPassword(Secret password);
  bool HasServerPassword() const { return !serverPassword_.Empty(); }
  void SetCapabilities(std::vector<std::string> names) { caps_.SetWanted(std::move(names)); }
  const std::vector<std::string>& Capabilities() const { return caps_.Wanted(); }
  const std::vector<std::string>& AcknowledgedCapabilities() const { return caps_.Acknowledged(); }
  void SetSaslPlain(std::string account, Secret password) { caps_.SetPlain(std::move(account), std::move(password)); }
  void SetSaslScramSha256(std::string account, Secret password) {
    caps_.SetScramSha256(std::move(account), std::move(password));
  }
  void SetSaslExternal(std::string identity) { caps_.SetExternal(std::move(identity)); }
  void ClearSasl() { caps_.ClearSasl(); }
  SaslMechanism Sasl() const { return caps_.Mechanism(); }
  const std::string& Account() const { return caps_.LoggedInAccount(); }
  void SetCapabilityTimeout(std::chrono::milliseconds timeout) { caps_.SetTimeout(timeout); }
  std::chrono::milliseconds CapabilityTimeout() const { return caps_.Timeout(); }
  const MessageTags& Tags() const { return tags_; }
  // The line being dispatched, as its scan read it; the empty message outside.
  const Message& CurrentMessage() const;
  void SetLivenessCheck(LivenessPolicy policy) { liveness_.SetPolicy(policy); }
  LivenessPolicy LivenessCheckPolicy() const { return liveness_.Policy(); }

  void SetStateTracking(bool on);
  bool StateTracking() const { return state_ && state_->Tracking(); }
  NetworkState State() const { return StateTracking() ? state_->View() : NetworkState(); }
  void SetDriftCheck(std::chrono::milliseconds every);
  std::chrono::milliseconds DriftCheck() const { return state_ ? state_->DriftCheck() : std::chrono::milliseconds(0); }
  void SetMonitor(std::vector<std::string> nicks);
  const std::vector<std::string>& Monitor() const;
  void SetStateLimits(StateLimits limits);
  StateLimits StateLimitsInUse() const { return stateLimits_; }

 private:
  // DispatchContext
  void SendLine(std::string_view text) override;
  void SetIrcServer(std::string_view name) override { ircServer_.assign(name); }
  void CloseServerSocket() override;
  bool ServerSocketClosed() const override { return socket_->State() == platform::SocketState::Closed; }
  const platform::TimeZone& Zone() const override { return services_.Zone(); }

  // PolicyHost
  IrcEvents& PolicyEvents() override { return *events_; }
  void SendPolicyLine(std::string_view line) override { QueueLine(line); }
  bool SameName(std::string_view a, std::string_view b) const override { return SameNick(a, b); }
  const std::string& CurrentNick() const override { return nick_; }

  // The connection itself, for Connect and for the reconnect policy.
  void OpenConnection(std::string_view host, std::string_view port);
  // OpenConnection for a policy: an ident listener that cannot bind does not
  // keep the connection from being made.
  void OpenForPolicy(std::string_view host, std::string_view port);
  // Strict Transport Security: the TLS port a plain connection to `host`
  // goes to instead, and why ("stored", "offered"); nothing while off.
  std::optional<std::pair<std::uint16_t, std::string_view>> StsUpgradeFor(std::string_view host) const;
  // A server's sts offer on this connection (CAP LS or CAP NEW).
  void OnStsOffer(std::string_view value);
  // Wall-clock time that moves with the services' clock (virtual in tests).
  std::chrono::system_clock::time_point WallNow() const {
    return wallAnchor_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(services_.Now() - steadyAnchor_);
  }
  // Closes the socket, handing the waiting lines over first.
  void CloseForHost();
  // The connection is gone without the host asking: the policy's turn.
  void PolicyLost();
  // The network policies around the line's handlers.
  void PoliciesBeforeLine(const Message& message);
  void PoliciesAfterLine(const Message& message, std::uint64_t session);
  // Whether any policy or the bot mode is on, or the rejoin policy still
  // holds timers to free: lineHooks_, which the receive path tests once per
  // line instead of asking each of them.
  void NoteLineHooks() {
    lineHooks_ = reconnect_.Policy() || rejoin_.Policy() || rejoin_.HoldsRetired() || regain_.Policy() || botMode_;
  }
  // The work after a line's handlers, for a line that asked for it or while lineHooks_.
  void AfterLine(const Message& message, std::uint64_t session);
  // A CTCP request over the flood limit: dropped (CtcpDropped) instead of handled.
  bool CtcpOverLimit(const Message& message);
  // The server's echo of our own PRIVMSG or NOTICE, with echo-message on.
  bool IsOwnEcho(const Message& message) const;
  // After the line's handlers: BATCH, FAIL, WARN, NOTE.
  void Ircv3AfterLine(const Message& message, std::uint64_t session);
  // MODE +<BOT> on our nick once registered and the server's 005 names the mode.
  void SendBotMode();

  // Server socket notifications.
  void OnConnect() override;
  void OnDataArrival(std::size_t bytesArrived) override;
  void OnClose() override;
  void OnError(const platform::SocketError& error) override;
  void ReportLoss(std::string_view reason);

  void WaitClosed(platform::Socket& socket);
  // A line of the host's (chat, raw): through the queue when there is one.
  void QueueLine(std::string_view text);
  // Straight to the socket, dropped while not connected.
  void WriteLine(std::string_view text);
  void DropQueuedLines();
  void SendMessageLines(std::string_view target, std::string_view message, std::string_view command = "PRIVMSG");
  // One line of a message, in as many PRIVMSGs (or NOTICEs) as the relayed prefix needs.
  void SendMessagePieces(std::string_view target, std::string_view line, std::string_view command = "PRIVMSG");
  // A command of the host's: `words` each checked as a target, then the
  // free text (if any) after " :", cut to fit the relayed line.
  void SendCommand(std::string_view command, std::initializer_list<std::string_view> words,
                   std::optional<std::string_view> text = std::nullopt);
  // The receive loop twice, built for the baseline and for AVX2
  // (client/receive_loop.hpp); each with everything it calls inline.
  void ReceiveArrivals();
  void ReceiveArrivalsAvx2();
  // `masks` gives each line's window masks (client/structural_masks.hpp).
  template <class Masks>
  [[gnu::always_inline]] inline void DispatchLine(std::string_view line, Masks masks);
  [[gnu::noinline]] void DispatchTagged(std::string_view line);
  // `rest` is the line without its tags (the whole line when it has none).
  // Inline into DispatchLine: the steps of every line, without calls between them.
  template <class Masks>
  [[gnu::always_inline]] inline void DispatchRest(std::string_view line, std::string_view rest, Masks masks);
  [[gnu::always_inline]] inline void DispatchParsed(std::string_view line, const ParsedMessage& parsed);
  [[gnu::noinline]] void DispatchTracked(std::string_view line, const Message& message, const ParsedMessage& parsed);
  state::StateTracker& Tracker();
  void DropIdleTracker();
  // Registration's own lines (PASS, CAP, AUTHENTICATE): at once, never
  // behind the queue, and not left behind in the send buffer.
  void SendSecretLine(std::string_view text);
  // The connection is over, for whatever reason: its negotiation and idle check end.
  void EndSession();
  // What a line tells about the server and about us, before anything acts on it.
  // What a line tells about the server (005) and about our own user@host,
  // noted before its events. Inline: it runs for every line, and nearly
  // every line tells neither.
  void NoteServerFacts(const Message& message) {
    // ':srv 005 nick TOKEN... :are supported'.
    if (message.Command() == "005") [[unlikely]]
      isupport_.ApplyReply(message);
    ownMask_.Observe(message, nick_, isupport_.Mapping());
  }
  void ResumeAfterThrow();

  platform::Services& services_;
  IrcEvents* events_;
  std::unique_ptr<platform::Socket> socket_;
  std::unique_ptr<platform::Socket> ident_;

  std::string host_, port_, nick_, email_, realName_;
  bool allowIdent_ = false;
  std::string ircServer_;
  std::uint64_t totalBytes_ = 0;

  IdentResponder identResponder_;
  LineReader reader_;
  std::string arrival_;        // reused buffer for GetData
  bool arrivedInPass_ = false;  // data arrived while a pass ran; it waits in the socket
  bool lossReported_ = false;   // ConnectionClosed was raised for the current connection
  std::string sendBuffer_;
  std::string chatBuffer_;  // a PRIVMSG being put together; QueueLine copies it
  std::unique_ptr<SendQueue> queue_;  // only while flood control is on
  std::uint64_t droppedBefore_ = 0;   // by queues turned off since
  Secret serverPassword_;  // wiped when replaced; never saved
  MessageTags tags_;            // the tags of the line being dispatched
  const Message* current_ = nullptr;  // the line being dispatched, while it is
  CapNegotiation caps_;
  LivenessCheck liveness_;
  std::unique_ptr<platform::Timer> resume_;  // goes on after a host handler threw
  IsupportMap isupport_;  // this connection's 005 tokens
  OwnMask ownMask_;       // this connection's user@host, as far as the server told it
  std::unique_ptr<state::StateTracker> state_;  // only while tracking, the drift check or MONITOR is wanted
  int trackedLines_ = 0;  // lines being applied; the tracker stays until they are done
  StateLimits stateLimits_;
  ReconnectSupervisor reconnect_;
  RejoinAfterKick rejoin_;
  NickRegain regain_;
  std::string connectNick_;     // Nick at the host's last Connect, for the policy's reconnects
  std::uint64_t session_ = 0;   // bumped by Connect, Disconnect and Reconnect
  bool welcomed_ = false;       // this connection's 001 arrived
  bool botMode_ = false;        // SetBotMode
  bool botModeSent_ = false;    // on this connection
  bool lineHooks_ = false;      // see NoteLineHooks
  BatchTracker batches_;        // this connection's open batches
  std::unique_ptr<CtcpFloodLimit> ctcpLimit_;  // only while the limit is on
  std::uint64_t ctcpDroppedBefore_ = 0;
  std::uint64_t labels_ = 0;    // labels used by SendLabeled
  // Strict Transport Security.
  std::optional<StsSettings> sts_;
  StsPolicyStore stsStore_;
  // Hosts whose plain offer sent us to a TLS port (host, port): never plain
  // again while this component lives. The oldest goes beyond kMaxStsUpgrades.
  static constexpr std::size_t kMaxStsUpgrades = 16;
  std::vector<std::pair<std::string, std::uint16_t>> stsUpgrades_;
  // The connection being made or up: host as given, port, TLS; connUp_ from OnConnect to EndSession.
  std::string connHost_;
  std::uint16_t connPort_ = 0;
  bool connTls_ = false;
  bool connUp_ = false;
  bool stsHeld_ = false;  // a policy for connHost_ is in force on this TLS connection
  std::chrono::system_clock::time_point wallAnchor_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steadyAnchor_;
};

}  // namespace tavlo::client
