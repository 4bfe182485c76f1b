#pragma once
/// \file
/// iRC: one connection to one IRC server, event-driven, on the host's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/extent.hpp"
#include "tavlo/flood_policy.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/liveness_policy.hpp"
#include "tavlo/message.hpp"
#include "tavlo/message_tags.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo/property_bag.hpp"
#include "tavlo/sasl_mechanism.hpp"
#include "tavlo/secret.hpp"
#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/state.hpp"

namespace tavlo {

namespace client {
class IrcClient;
}

/// A server's 005 (ISUPPORT) tokens: key -> value, "" for a key given alone.
using ServerSupportMap = std::map<std::string, std::string, std::less<>>;

/// One connection to one IRC server: registration, PING/PONG, chat, CTCP,
/// DCC offers, membership, modes, channel state, replies, message tags and the
/// ident responder. Its events go to an IrcEvents sink.
class iRC final {
 public:
  /// A component on `services` (an AsioEventLoop); events go to `events`, which
  /// is not owned and may be nullptr.
  explicit iRC(platform::Services& services, IrcEvents* events = nullptr);
  ~iRC();
  iRC(const iRC&) = delete;
  iRC& operator=(const iRC&) = delete;

  /// Where events go; nullptr drops them. Not owned.
  void SetEvents(IrcEvents* events);

  /// Properties are stored exactly as set; they are checked only where used.
  const std::string& Host() const;
  /// Sets Host.
  void SetHost(std::string value);
  /// A decimal port; "+6697" (a leading '+') means TLS on that port.
  const std::string& Port() const;
  /// Sets Port.
  void SetPort(std::string value);
  /// The server may change it: the component follows its own NICK.
  const std::string& Nick() const;
  /// Sets Nick; sent as NICK at the next registration.
  void SetNick(std::string_view value);
  /// The user name of the USER line.
  const std::string& Email() const;
  /// Sets Email.
  void SetEmail(std::string value);
  /// The real name of the USER line and of ident replies.
  const std::string& RealName() const;
  /// Sets RealName.
  void SetRealName(std::string value);
  /// Whether Connect also answers ident (RFC 1413) queries on port 113.
  bool AllowIdent() const;
  /// Sets AllowIdent; read at Connect.
  void SetAllowIdent(bool value);
  /// The server's name from its welcome ("001"); empty before it.
  const std::string& IrcServer() const;
  /// Bytes received from the server on this connection.
  std::uint64_t TotalBytes() const;
  /// The server connection is up (with TLS: the handshake is done) and not
  /// yet closed. Registration may still be under way: Registered says when
  /// the server has welcomed us.
  bool IsConnected() const;

  /// Closes any open connection and starts a new one. Blank arguments fall
  /// back to the stored Host and Port. Returns an empty result always; stops
  /// quietly when host, port, Nick, Email or RealName is blank. A port text
  /// that is not a number 0-65535, with an optional leading '+' for TLS,
  /// throws std::invalid_argument; an ident listener that cannot bind throws
  /// std::system_error, and so does "+port" on a socket service without TLS.
  /// A failed TLS handshake or certificate check closes the connection and
  /// raises ConnectionClosed with the reason.
  std::optional<std::string> Connect(std::string_view host = {}, std::string_view port = {});
  /// Closes the connection. No QUIT is sent and no event is raised. Stops
  /// the reconnect policy until the next Connect.
  void Disconnect();

  /// Reconnecting (off unless set; see ReconnectPolicy): after a connection
  /// the host did not close, ReconnectScheduled says when and where, and
  /// Reconnecting comes right before the new Connect; the reconnect
  /// registers with Nick as it was at the last Connect. The policy's channels,
  /// and those we were in on the lost connection, are joined after each
  /// welcome (after the Registered event, so after SaslResult too). std::nullopt
  /// turns it off. Throws std::logic_error when the platform services have no
  /// timer, std::invalid_argument for a channel or server holding CR, LF or NUL.
  void SetReconnectPolicy(std::optional<ReconnectPolicy> policy);
  /// The reconnect policy in use; nothing while off.
  const std::optional<ReconnectPolicy>& ReconnectPolicyInUse() const;
  /// Gives the connection up as the host's own decision (no welcome in time,
  /// a login it needs failed): closes it as Disconnect does, and with the
  /// reconnect policy on, tries again after the policy's next wait (with no
  /// ConnectionClosed). Without the policy it is Disconnect.
  void Reconnect();

  /// Strict Transport Security (off unless set; see StsSettings). While on,
  /// every connection starts with CAP LS 302 (the offer comes there, or in a
  /// later CAP NEW), and `sts` itself is never asked for. On a plain
  /// connection an offer with `port=N` closes it at once (no event but
  /// StsUpgrade) and connects to the same host with TLS on N; the component
  /// remembers that for the host while it lives, so a reconnect, or a TLS
  /// connection that fails (its certificate included), never goes back to
  /// plain text. Over TLS an offer's `duration=D` stores or refreshes the
  /// policy (StsPolicy event), `duration=0` removes it; `port` is then of no
  /// account. That holds only when the connection's certificate was verified
  /// or pinned (Socket::TlsVerified): with verification turned off, an offer
  /// over TLS stores, refreshes and removes nothing, raises no StsPolicy,
  /// and the connection does not extend a stored policy. An offer whose value cannot be read (no or a bad port on a
  /// plain connection, no or a bad duration over TLS, a key given twice) is
  /// passed by as if none was made. A Connect in plain text to a host with a
  /// stored policy goes with TLS to the policy's port. Note that a server
  /// password (SetServerPassword) goes out before the server's offer can be
  /// read. std::nullopt turns it off; the stored policies stay.
  void SetStsPolicy(std::optional<StsSettings> settings);
  /// The STS settings in use; nothing while off.
  const std::optional<StsSettings>& StsPolicyInUse() const;
  /// The stored policies that have not lapsed, for the host to save.
  std::vector<StsHostPolicy> StsPolicies() const;
  /// Replaces the stored policies (a host's saved ones, at start): those
  /// that have lapsed, have no host or port 0, or whose host holds a space,
  /// CR, LF or NUL are passed by, and so are those beyond StsSettings'
  /// maxHosts; of two for the same host the later one counts.
  void SetStsPolicies(std::vector<StsHostPolicy> policies);

  /// The CTCP flood limit (off unless set; see CtcpFloodPolicy): requests
  /// beyond it raise CtcpDropped instead of CTCP, RequestDCC, PassiveDCC,
  /// DccResume and the like. At most 1024 senders are counted apart in a
  /// window; beyond, the total alone holds them. std::nullopt turns it off.
  void SetCtcpFloodLimit(std::optional<CtcpFloodPolicy> policy);
  /// The limit in use; nothing while off.
  std::optional<CtcpFloodPolicy> CtcpFloodLimitInUse() const;
  /// CTCP requests the limit dropped, over this component's life.
  std::uint64_t DroppedCtcp() const;

  /// Bot mode (off unless set): once registered, and once the server's 005
  /// names its bot mode (`BOT=B`), a `MODE <nick> +B` marks us as a bot, once
  /// per connection (through flood control when it is on); a server without
  /// BOT= gets nothing. Others' bot marks: the `bot` tag of their lines
  /// (Tag("bot")), and 335 in WHOIS replies (the WHOIS event).
  void SetBotMode(bool on);
  /// Whether bot mode is set.
  bool BotMode() const;

  /// Rejoining a channel after a KICK of ours (off unless set; see
  /// RejoinPolicy), raising Rejoining, RejoinRefused and RejoinGivenUp.
  /// std::nullopt turns it off. Throws std::logic_error when the platform
  /// services have no timer.
  void SetRejoinPolicy(std::optional<RejoinPolicy> policy);
  /// The rejoin policy in use; nothing while off.
  const std::optional<RejoinPolicy>& RejoinPolicyInUse() const;

  /// Winning our nick back (off unless set; see NickRegainPolicy), raising
  /// RegainingNick and NickRegained. std::nullopt turns it off. Throws
  /// std::logic_error when the platform services have no timer,
  /// std::invalid_argument for a nick with a space, CR, LF or NUL.
  void SetNickRegainPolicy(std::optional<NickRegainPolicy> policy);
  /// The nick regain policy in use; nothing while off.
  const std::optional<NickRegainPolicy>& NickRegainPolicyInUse() const;

  /// Flood control (off by default): the lines this component sends wait in
  /// a queue and go out at the policy's pace, in order. Only while it is on:
  /// - PONG and the registration lines go at once, ahead of waiting lines,
  ///   and use none of the budget: after a storm of PINGs the host's next
  ///   lines still go out in their burst;
  /// - Disconnect, and the close that starts a new Connect, first hand every
  ///   waiting line to the socket (which sends it before it closes);
  /// - when the connection is lost (the server closes it, a socket error,
  ///   the server's ERROR) the waiting lines are dropped before
  ///   ConnectionClosed is raised: there is no connection left to take them;
  /// - a new connection starts with an empty queue and a full budget;
  /// - lines given while not connected are dropped, as they are without it.
  /// - a line that would take the waiting lines past the policy's line or
  ///   byte cap is dropped and counted (DroppedQueuedLines);
  /// Turning it off hands the waiting lines over at once. Throws
  /// std::logic_error when the platform services have no timer.
  void SetFloodControl(bool on);
  /// Turns flood control on with this pace and these caps.
  void SetFloodControl(FloodPolicy policy);
  /// Whether flood control is on.
  bool FloodControl() const;
  /// The pace and caps flood control uses.
  FloodPolicy FloodControlPolicy() const;
  /// Lines waiting in the flood-control queue.
  std::size_t QueuedLines() const;
  /// Lines the flood-control queue dropped at its caps (FloodPolicy's
  /// maxQueuedLines and maxQueuedBytes), counted over this component's life.
  std::uint64_t DroppedQueuedLines() const;

  /// What the server advertised in its 005 (ISUPPORT) replies on this
  /// connection, read-only; emptied by Connect. "KEY=VALUE" sets a key (`\xHH`
  /// escapes in the value become the byte), "KEY" sets it to "", "-KEY"
  /// removes it; a later reply overrides an earlier one. A token that would
  /// take the kept keys and values past ServerSupportLimit() bytes (default
  /// 16384; real servers send one to three kilobytes) is dropped.
  const ServerSupportMap& ServerSupport() const;
  /// The value of one 005 key; nothing when the server did not send it.
  std::optional<std::string> ServerSupportValue(std::string_view key) const;
  /// Sets ServerSupportLimit.
  void SetServerSupportLimit(std::size_t bytes);
  /// Bytes of 005 keys and values kept at most.
  std::size_t ServerSupportLimit() const;
  /// Whether two nicks name the same user under the server's CASEMAPPING:
  /// rfc1459 (A-Z and []\~ fold onto a-z and {}|^; also until the server names
  /// one), strict-rfc1459 (without ~^) or ascii (A-Z only; also for any
  /// mapping not listed here). The component compares its own nick this way.
  bool SameNick(std::string_view a, std::string_view b) const;
  /// Our "user\@host" as the server shows it to others, once it has told us
  /// (the `nick!user@host` closing its welcome text, any line it sends with our
  /// nick as sender, a 396 displayed-host reply, a CHGHOST); empty before.
  std::string UserHost() const;

  /// One PRIVMSG per non-empty line of the message (an empty message is one
  /// empty PRIVMSG). A target holding CR, LF, NUL or a space throws
  /// std::invalid_argument and sends nothing.
  /// Each line is cut so that the line the server relays to others,
  /// `:nick!user@host PRIVMSG target :text` and CR LF, fits 512 bytes: the
  /// pieces go out in order as PRIVMSGs of their own, with no byte lost or
  /// added. A cut falls right before the last space that fits (the space opens
  /// the next piece), else on the last UTF-8 character boundary. The prefix is
  /// reckoned with the current Nick and UserHost(); while UserHost() is unknown
  /// the user counts as USERLEN (10 when the server names none) or Email's
  /// length if longer, plus one for an ident '~', and the host as HOSTLEN (63
  /// when not named). A CTCP ACTION stays an ACTION in every piece. Pieces are
  /// never under 64 bytes, whatever the nick and target.
  void PrivateChat(std::string_view nick, std::string_view message);
  /// The same as PrivateChat, to a channel.
  void ChannelChat(std::string_view channel, std::string_view message);
  /// Sends the text as one raw protocol line, unchanged and never cut.
  void SendRaw(std::string_view rawData);

  /// Commands, checked as PrivateChat checks its target: a channel, nick,
  /// key or target that is empty or holds CR, LF, NUL or a space throws
  /// std::invalid_argument and nothing is sent; so does free text (a reason,
  /// a topic) with CR, LF or NUL. Free text is cut (before a space where it
  /// can, else on a UTF-8 boundary) so that the line the server relays,
  /// ':nick!user\@host ...' and CR LF, fits 512 bytes. Lines go out like
  /// PrivateChat's, through flood control when it is on.
  void Join(std::string_view channel, std::string_view key = {});     ///< JOIN channel [key]
  void Part(std::string_view channel, std::string_view reason = {});  ///< PART channel [:reason]
  /// One NOTICE per non-empty line, each cut like PrivateChat's.
  void Notice(std::string_view target, std::string_view text);
  /// A CTCP ACTION ("/me") per line, each piece of a long one an ACTION too.
  void Action(std::string_view target, std::string_view text);
  void Quit(std::string_view reason = {});  ///< QUIT [:reason]; the server then closes
  void Kick(std::string_view channel, std::string_view nick, std::string_view reason = {});  ///< KICK channel nick [:reason]
  void SetTopic(std::string_view channel, std::string_view topic);  ///< an empty topic clears it
  /// MODE target modes, the modes as given ('+o bob'), never cut; CR, LF or
  /// NUL in them throws.
  void Mode(std::string_view target, std::string_view modes);
  void Invite(std::string_view nick, std::string_view channel);  ///< INVITE nick channel

  /// Token intToken (1-based) of strData, cut at the character intAscii.
  std::optional<std::string> GetToken(std::string_view strData, std::int16_t intToken,
                                      std::int16_t intAscii) const;

  /// Reads the saved properties (Host, Port, Nick, Email, RealName,
  /// AllowIdent) from `bag`.
  void ReadProperties(platform::PropertyBag& bag);
  /// Writes the saved properties to `bag`.
  void WriteProperties(platform::PropertyBag& bag) const;
  /// The component always takes the icon box's size, height first.
  void Resize(platform::Extent& extent) const;

  /// The server socket, for hosts that want its state or addresses.
  const platform::Socket& ServerSocket() const;

  // --- Modern networks. Nothing here is saved by WriteProperties, and with
  // none of it set a connection sends exactly USER and NICK as before. ---

  /// The server (or bouncer) password, sent as PASS before USER and NICK on
  /// every connection. Empty: no PASS. Kept only in memory, in the Secret
  /// handed over (a std::string rvalue is taken in and wiped), and wiped when
  /// replaced; a text with CR, LF or NUL throws std::invalid_argument.
  void SetServerPassword(Secret password);
  /// Whether a server password is set (the password itself is never read back).
  bool HasServerPassword() const;

  /// Capabilities to ask for (IRCv3 CAP 302), e.g. {"server-time",
  /// "message-tags"}. While any is set, or SASL is, a connection starts with
  /// CAP LS 302 and asks for those the server offers; registration ends with
  /// CAP END after SASL, or at once. Capabilities the server adds later (CAP
  /// NEW) are asked for too; those it drops (CAP DEL) are forgotten. A server
  /// without CAP (421), or one that does not answer within
  /// CapabilityTimeout, still registers normally. An empty name, or one with a
  /// space, CR, LF or NUL, throws std::invalid_argument.
  void SetCapabilities(std::vector<std::string> names);
  /// The capabilities asked for.
  const std::vector<std::string>& Capabilities() const;
  /// What the server acknowledged on this connection; empty when closed.
  const std::vector<std::string>& AcknowledgedCapabilities() const;
  /// How long registration waits for each step of the negotiation (CAP LS,
  /// CAP REQ, AUTHENTICATE); 5 s unless set; zero waits for ever.
  void SetCapabilityTimeout(std::chrono::milliseconds timeout);
  /// How long each step of the negotiation waits.
  std::chrono::milliseconds CapabilityTimeout() const;

  /// SASL during registration, reported by the SaslResult event. PLAIN sends
  /// the account and password (held in memory only, in the Secret handed
  /// over, and wiped when replaced; the credentials go once per attempt);
  /// EXTERNAL logs in with the TLS client certificate (see
  /// platform::TlsSettings::SetClientCertificate), `identity` empty unless an
  /// account other than the certificate's is meant. CR, LF or NUL throws
  /// std::invalid_argument.
  void SetSaslPlain(std::string account, Secret password);
  /// SASL EXTERNAL with the TLS client certificate.
  void SetSaslExternal(std::string identity = {});
  /// SASL SCRAM-SHA-256 (RFC 7677) with the account and password (held as
  /// SetSaslPlain holds them): only a proof derived from the password goes
  /// to the server, and the server's own signature is checked, so a server
  /// that does not know the password cannot pose as the network. A wrong
  /// signature, or a challenge asking for more than 600,000 PBKDF2 rounds,
  /// aborts the attempt (`AUTHENTICATE *`, SaslResult 0 saying why). CR, LF
  /// or NUL throws std::invalid_argument.
  void SetSaslScramSha256(std::string account, Secret password);
  /// No SASL at the next registration.
  void ClearSasl();
  /// The SASL mechanism set.
  SaslMechanism Sasl() const;
  /// The account SASL logged in to on this connection; empty before.
  const std::string& Account() const;

  /// The line being handled, as the IRCv3 message format reads it (tags,
  /// source, command, parameters; see <tavlo/message.hpp>), for an event's
  /// handler to read (RawData's included). Outside an event it is the empty
  /// message. The views last as long as the handler.
  const Message& CurrentMessage() const;

  /// IRCv3 batch: the reference of the open batch the line being handled
  /// belongs to (its `batch` tag names it), for an event's handler to read;
  /// empty outside a batch and outside an event. BatchStarted and BatchEnded
  /// say when batches open and end; at most 32 are kept open (the oldest is
  /// forgotten for a new one), so a server that never ends them costs no
  /// more.
  std::string_view CurrentBatch() const;
  /// labeled-response: the label of the answer being handled, for an
  /// event's handler to read: the line's `label` tag, or that of the
  /// labelled batch it belongs to (a labelled ACK included); empty otherwise.
  std::string_view CurrentLabel() const;
  /// Sends one raw line with a label of its own (`@label=tavlo1 WHOIS bob`)
  /// and returns the label, for matching the answer's events
  /// (CurrentLabel). Once labeled-response is acknowledged (ask for it, with
  /// batch, in SetCapabilities); before, the line goes out as it is and the
  /// label is empty. A line holding CR, LF or NUL throws std::invalid_argument.
  std::string SendLabeled(std::string_view line);
  /// For replays of captured traffic and for tests: these capabilities count
  /// as acknowledged on the current connection, as if the server had
  /// acknowledged them (echo-message, labeled-response ...). The next
  /// Connect negotiates anew.
  void AssumeAcknowledged(std::vector<std::string> names);

  /// The IRCv3 tags of the line being handled, for an event's handler to read
  /// (RawData's included): unescaped, in the order sent. Outside an event, or
  /// for a line without tags, there are none. The views last as long as the
  /// handler.
  std::span<const MessageTag> Tags() const;
  /// The value of the line's last tag with this key.
  std::optional<std::string_view> Tag(std::string_view key) const;
  /// The line's "time" tag (server-time): when the server says it happened.
  std::optional<std::chrono::system_clock::time_point> ServerTime() const;

  /// The idle check, off unless set (see LivenessPolicy): "ping timeout"
  /// arrives as ConnectionClosed. Throws std::logic_error when the platform
  /// services have no timer, std::invalid_argument for an idle time with no
  /// answer time.
  void SetLivenessCheck(LivenessPolicy policy);
  /// The idle check in use.
  LivenessPolicy LivenessCheck() const;

  /// State tracking (off unless set): the component keeps the channels we are
  /// in, their members and the users in them, read through State() (see
  /// <tavlo/state.hpp> for when each event sees a line applied). While it is
  /// on, a connection also asks for multi-prefix, userhost-in-names,
  /// extended-join, account-notify, away-notify, chghost and setname where
  /// offered (beside Capabilities(), which stays as set), and after each of
  /// our own JOINs sends one WHO for the channel (WHOX, "%tcuhnfar", where
  /// the server's 005 has WHOX) through flood control when it is on. Turning
  /// it on mid-connection starts from nothing; off forgets everything.
  void SetStateTracking(bool on);
  /// Whether state tracking is on.
  bool StateTracking() const;
  /// What is tracked now: channels, members, users.
  NetworkState State() const;
  /// Bounds on what is kept; they apply to what arrives afterwards.
  void SetStateLimits(StateLimits limits);
  /// The bounds in use.
  StateLimits StateLimitsInUse() const;
  /// The drift check (off unless set; it needs state tracking): every
  /// `every` a NAMES of each tracked channel, through flood control when it
  /// is on. Each list is compared with the tracked members; what differed is
  /// mended and reported by StateDrift. Any NAMES list after the first since
  /// our JOIN is compared the same way. Zero turns it off; throws
  /// std::logic_error when the platform services have no timer.
  void SetDriftCheck(std::chrono::milliseconds every);
  /// The drift check's interval; zero while it is off.
  std::chrono::milliseconds DriftCheck() const;
  /// MONITOR (off while empty): nicks the server tells us about as they come
  /// online and go offline (UserOnline, UserOffline). Kept across
  /// connections: on each one whose server's 005 has MONITOR, "MONITOR +"
  /// lines name them, as many as its MONITOR=N allows; a list set while
  /// connected replaces the server's at once ("MONITOR C" first). Works with
  /// state tracking off too. An empty nick, or one with a space, comma, CR, LF
  /// or NUL, throws std::invalid_argument and changes nothing.
  void SetMonitor(std::vector<std::string> nicks);
  /// The nicks monitored.
  const std::vector<std::string>& Monitor() const;

 private:
  std::unique_ptr<client::IrcClient> client_;
};

}  // namespace tavlo
