#pragma once
/// \file
/// Staying on a network without help from the host: reconnecting with a
/// growing wait, joining our channels again, rejoining after a KICK and
/// winning our nick back. Each is off until the host sets it on an iRC
/// component (iRC::SetReconnectPolicy, SetRejoinPolicy, SetNickRegainPolicy),
/// and each needs platform services with timers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavlo {

/// One server of a network, as iRC::Connect takes it.
struct ServerAddress {
  /// A host name or address.
  std::string host;
  /// A decimal port; "+6697" means TLS on that port.
  std::string port;
};

/// How an iRC component reconnects after a connection it did not close.
///
/// A lost connection (the server closed it, a socket error, the server's
/// ERROR, a ping timeout, a connection that could not start) is tried again
/// after a wait: `firstDelay`, multiplied by `factor` for each further
/// attempt up to `maxDelay`, and moved by up to `jitter` of itself either way
/// (so that many bots cut off at once do not all come back in the same
/// second). A connection that stayed up `resetAfter` after the server's
/// welcome starts the waits over; a server that welcomes and drops us at
/// once is a failed attempt like any other. After an ERROR saying that the
/// server throttles us or that we reconnect too fast, the wait is at least
/// `throttleFloor`. Disconnect() stops it; Connect() starts over from the
/// address it is given.
struct ReconnectPolicy {
  /// The wait before the first reconnect.
  std::chrono::milliseconds firstDelay = std::chrono::seconds(1);
  /// Each further wait is the last one times this (at least 1).
  double factor = 2.0;
  /// No wait is longer than this (the throttle floor aside).
  std::chrono::milliseconds maxDelay = std::chrono::seconds(60);
  /// Each wait is drawn at random within this fraction of it either way
  /// (0 to 1; 0 keeps the waits exact).
  double jitter = 0.2;
  /// The shortest wait after the server's ERROR says it throttles us.
  std::chrono::milliseconds throttleFloor = std::chrono::seconds(60);
  /// How long a connection must stay up after the welcome before the next
  /// loss starts the waits over.
  std::chrono::milliseconds resetAfter = std::chrono::seconds(60);
  /// Servers tried in turn, one per attempt. Empty: the host and port of the
  /// last Connect.
  std::vector<ServerAddress> servers;
  /// Channels joined after every registration (a key may follow the name
  /// after a space: "#secret key"), one JOIN each, never before SASL's
  /// outcome when SASL is set. Channels we joined on a connection that was
  /// lost are joined again too.
  std::vector<std::string> channels;
};

/// How an iRC component joins a channel again after it was kicked from it:
/// after `delay`, doubled for each further try; a JOIN the server refuses
/// (471 full, 473 invite only, 474 banned, 475 keyed, 477 needs an account)
/// counts as a try; after `attempts` tries that did not keep us in the
/// channel for `held` it gives up (RejoinGivenUp).
struct RejoinPolicy {
  /// The wait before the first try.
  std::chrono::milliseconds delay = std::chrono::seconds(5);
  /// Tries before giving up; 0 never rejoins.
  unsigned attempts = 3;
  /// A stay this long after a rejoin starts the count over at the next KICK.
  std::chrono::milliseconds held = std::chrono::minutes(1);
};

/// How an iRC component wins its nick back while it runs under another one
/// (the server gave it a stand-in at registration): it asks for the nick
/// when its holder quits or changes nick, and every `interval`.
struct NickRegainPolicy {
  /// The nick to win back; empty: Nick() as it was at the last Connect.
  std::string nick;
  /// A try this often while the nick is not ours; zero: only when it frees up.
  std::chrono::milliseconds interval = std::chrono::minutes(5);
  /// However the server's QUIT and NICK lines fall, one NICK at most this often.
  std::chrono::milliseconds minimumGap = std::chrono::seconds(1);
};

/// How many CTCP requests (VERSION, PING, DCC offers and their RESUME and
/// ACCEPT ...; not ACTION) an iRC component hands to its host per `window`:
/// at most `perSender` from one sender (told apart by host, so a change of
/// nick does not reset it) and `total` from everyone. A request beyond
/// either raises CtcpDropped instead of its events (CTCP, RequestDCC,
/// PassiveDCC, DccResume ...): the host's automatic answers and its DCC
/// offer handling never see it.
struct CtcpFloodPolicy {
  /// Requests from one sender per window.
  unsigned perSender = 3;
  /// Requests from everyone per window.
  unsigned total = 10;
  /// The window both count in.
  std::chrono::milliseconds window = std::chrono::seconds(10);
};

/// One server's Strict Transport Security policy (IRCv3 `sts`), learned
/// over TLS: until `expires`, a connection to `host` goes with TLS to `port`
/// whatever port the host asked for.
struct StsHostPolicy {
  /// The host name as the component connected to it (compared without
  /// regard to ASCII case).
  std::string host;
  /// The TLS port the policy was learned on.
  std::uint16_t port = 0;
  /// When the policy lapses, on the wall clock (so that it can be saved and
  /// read back in a later run).
  std::chrono::system_clock::time_point expires;
  /// The duration the server last advertised: the policy is moved to now
  /// plus this when a TLS connection to the host ends.
  std::chrono::seconds duration{0};
};

/// Strict Transport Security (IRCv3 `sts`; see iRC::SetStsPolicy). A plain
/// connection whose server offers `sts` with a `port` is closed at once and
/// made again with TLS on that port, never falling back to plain text; over
/// TLS, the offer's `duration` stores the policy for the host (0 removes
/// it), and while a policy is stored a plain Connect to its host goes with
/// TLS to the policy's port.
struct StsSettings {
  /// Hosts whose policies are kept at most; beyond, the one that lapses
  /// first is forgotten for a new one.
  std::size_t maxHosts = 64;
  /// A longer duration advertised by a server counts as this long.
  std::chrono::seconds maxDuration = std::chrono::hours(24 * 366);
};

}  // namespace tavlo
