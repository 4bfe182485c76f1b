// The copying SendFile every socket service has unless it sends from the
// file itself: blocks read with pread, each queued with SendData.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "tavlo/socket.hpp"

namespace tavlo::platform {

void Socket::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  // Large enough that the queue takes few blocks, small enough not to hold
  // a whole window twice.
  constexpr std::uint64_t kBlock = 256 * 1024;
  std::string block;
  while (length > 0) {
    block.resize(static_cast<std::size_t>(std::min(length, kBlock)));
    const ssize_t got = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the file to send");
    }
    if (got == 0)
      throw std::system_error(std::make_error_code(std::errc::io_error), "the file ended before its offered size");
    SendData(std::string_view(block.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace tavlo::platform
