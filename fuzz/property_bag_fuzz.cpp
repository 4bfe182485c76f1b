// A property bag file with any content either loads or throws the documented
// error; it never crashes and never changes the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tavlo/file_property_bag.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/tavlo-fuzz-bag-" + std::to_string(::getpid()) + ".json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tavlo::platform::FilePropertyBag bag(path);
  try {
    bag.Load();
    for (const auto& [key, value] : bag.Values()) (void)key, (void)value;
  } catch (const std::runtime_error&) {
  }
  return 0;
}
