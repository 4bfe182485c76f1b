#pragma once
// Rules every option of a kind obeys, whatever its own range: what the
// operator writes on the command line or in a --config file is refused
// rather than taken to mean something else.

#include <cstddef>
#include <string_view>

namespace CLI {
class App;
}

namespace tavlo::bot {

// Longest value of a text option, in bytes. A bound of its own for texts
// that go to the server (they must fit in a 512-byte line with the rest of
// it); paths and any other text get kMaxPathBytes.
inline constexpr std::size_t kMaxHostBytes = 253;      // the longest DNS name
inline constexpr std::size_t kMaxNickBytes = 64;       // beyond any server's NICKLEN
inline constexpr std::size_t kMaxUserBytes = 64;       // --email, the user name of USER
inline constexpr std::size_t kMaxRealNameBytes = 255;  // USER's last parameter, and ident replies
inline constexpr std::size_t kMaxChannelBytes = 200;   // beyond any server's CHANNELLEN
inline constexpr std::size_t kMaxWordBytes = 255;      // --cap, --sasl-user, --dcc-address, --dcc-ports, --dcc-listen
inline constexpr std::size_t kMaxPathBytes = 4095;     // PATH_MAX without its NUL

// The bound of the text option named `name` ("--realname").
std::size_t MaxTextBytes(std::string_view name);

// Adds to every option of `app` added so far, by the type it takes:
//   unsigned numbers: a value with a minus sign is refused ("-1" would wrap
//     round to the largest number, and mean "no limit");
//   floating-point numbers: nan and inf are refused (a range check lets nan
//     through, as every comparison with it is false);
//   texts: a value longer than MaxTextBytes(name) is refused.
// Signed integers need nothing: they already refuse nan and inf.
void AddValueRules(CLI::App& app);

}  // namespace tavlo::bot
