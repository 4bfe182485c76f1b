#include "tavlo/convert.hpp"

namespace tavlo::convert {

// Called for every DCC offer, so the text is built in a stack buffer with no
// formatting machinery. The old platform routine's failure text was
// "255.255.255.255"; direct formatting cannot fail, and 0xFFFFFFFF still
// gives exactly that text.
std::string LongToAddress(std::uint32_t address) {
  char buffer[15];  // "255.255.255.255"
  char* out = buffer;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 0xFFu;
    if (octet >= 100) *out++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10) *out++ = static_cast<char>('0' + octet / 10 % 10);
    *out++ = static_cast<char>('0' + octet % 10);
    if (shift != 0) *out++ = '.';
  }
  return std::string(buffer, out);
}

}  // namespace tavlo::convert
