#include "tavlo-bot/dcc_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace tavlo::bot {
namespace {

// INET6_ADDRSTRLEN with room to spare; anything longer is no literal.
constexpr std::size_t kMaxLiteral = 64;

AddressKind ClassifyV4(const std::uint8_t* bytes) {
  if (bytes[0] == 0) return AddressKind::Unspecified;  // "this network": the local host
  if (bytes[0] == 127) return AddressKind::Loopback;
  return AddressKind::Other;
}

}  // namespace

AddressKind ClassifyAddress(std::string_view text) {
  // A NUL would end the text early for inet_pton (and for a resolver).
  if (text.empty() || text.size() > kMaxLiteral || text.find('\0') != std::string_view::npos)
    return AddressKind::NotNumeric;
  const std::string copy(text);  // inet_pton wants a terminated string
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) return ClassifyV4(bytes.data());
  if (::inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return AddressKind::NotNumeric;

  const auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to), [](std::uint8_t b) { return b == 0; });
  };
  if (zero(0, 10) && bytes[10] == 0xFF && bytes[11] == 0xFF) return ClassifyV4(bytes.data() + 12);  // ::ffff:a.b.c.d
  if (zero(0, 12)) {
    if (zero(12, 15) && bytes[15] == 1) return AddressKind::Loopback;  // ::1
    // ::, and the long-retired IPv4-compatible form, which no peer uses.
    return AddressKind::Unspecified;
  }
  return AddressKind::Other;
}

std::optional<std::string> AddressRefusal(std::string_view address, bool allowLoopback, bool serverOnLoopback) {
  switch (ClassifyAddress(address)) {
    case AddressKind::NotNumeric:
      return address.empty() || address == "0.0.0.0" ? std::string("the offer names no address")
                                                     : std::string("the offer's address is not a numeric address");
    case AddressKind::Unspecified:
      // Connecting to "any address" reaches this machine's own listeners.
      return std::string("the offer names no address (an unspecified address)");
    case AddressKind::Loopback:
      if (!allowLoopback && !serverOnLoopback)
        return std::string("the offer names a loopback address (--dcc-allow-loopback allows it)");
      return std::nullopt;
    case AddressKind::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavlo::bot
