#pragma once
// What kind of address a DCC offer names, decided on its numeric form only.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::bot {

enum class AddressKind {
  NotNumeric,   // not an IPv4 dotted quad or IPv6 literal: never resolved
  Unspecified,  // 0.0.0.0/8, ::, ::ffff:0.0.0.0, and IPv4-compatible ::a.b.c.d
  Loopback,     // 127.0.0.0/8, ::1, ::ffff:127.x.y.z
  Other,
};

// Texts that only a resolver would take ("127.1", "0x7f000001",
// "localhost", "fe80::1%lo") are NotNumeric: letting getaddrinfo read them
// would let a peer spell a local address in a form no check recognises.
AddressKind ClassifyAddress(std::string_view text);

// Why the bot does not connect to an address a peer's text names (an offer,
// or the answer to a passive offer of ours), or nothing when it may: a
// numeric address, not unspecified (which reaches this machine's own
// listeners), and not loopback unless `allowLoopback` (--dcc-allow-loopback)
// or the server connection is on loopback itself.
std::optional<std::string> AddressRefusal(std::string_view address, bool allowLoopback, bool serverOnLoopback);

}  // namespace tavlo::bot
