#pragma once
/// \file
/// What the receiving side of a DCC SEND writes back to the sender.

#include <array>
#include <cstdint>

namespace tavlo {

/// The running total of bytes received, as the 4-byte big-endian number a DCC
/// SEND sender waits for. The protocol's counter is 32 bits wide, so totals
/// past 4 GiB wrap (modulo 2^32), as every client that sends large files
/// expects. The DCC component sends nothing on its own: a receiving host
/// passes this to DCCSend after each Recv (or once, when the file is complete).
std::array<std::uint8_t, 4> DccAcknowledgement(std::uint64_t totalBytesReceived);

}  // namespace tavlo
