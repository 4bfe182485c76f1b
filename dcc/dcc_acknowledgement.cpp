#include "tavlo/dcc_acknowledgement.hpp"

namespace tavlo {

std::array<std::uint8_t, 4> DccAcknowledgement(std::uint64_t totalBytesReceived) {
  const auto wrapped = static_cast<std::uint32_t>(totalBytesReceived);
  return {static_cast<std::uint8_t>(wrapped >> 24), static_cast<std::uint8_t>(wrapped >> 16),
          static_cast<std::uint8_t>(wrapped >> 8), static_cast<std::uint8_t>(wrapped)};
}

}  // namespace tavlo
