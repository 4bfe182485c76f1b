// GetToken never fails, whatever the text, index and delimiter.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static tavlo::testing::FakeServices services;
  static tavlo::iRC irc(services);
  std::int16_t index;
  std::int16_t code;
  std::memcpy(&index, data, 2);
  code = static_cast<std::int16_t>(data[2] | ((data[3] & 1) << 8));
  const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
  const auto token = irc.GetToken(text, index, code);
  if (token && token->size() > text.size()) __builtin_trap();
  return 0;
}
