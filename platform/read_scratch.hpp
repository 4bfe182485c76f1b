#pragma once
// One read buffer per io_context, shared by its quiet plain-TCP connections
// (a busy one reads straight into its socket's inbox).
//
// An idle connection waits for readability without a buffer of its own; when
// data is there it reads into this buffer and copies out at once, before
// anything else runs. Everything on one io_context runs on one thread, so one
// buffer serves every connection, and ten thousand idle connections do not
// hold ten thousand read buffers.

#include <cstddef>
#include <memory>

#include <asio/execution_context.hpp>

namespace tavlo::platform {

class ReadScratch final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ReadScratch(asio::execution_context& context) : asio::execution_context::service(context) {}

  // `size` bytes, valid until the next call from any connection.
  char* Take(std::size_t size) {
    if (size > size_) {
      buffer_ = std::make_unique<char[]>(size);
      size_ = size;
    }
    return buffer_.get();
  }

  // The most one plain read takes in.
  static constexpr std::size_t kBufferSize = 64 * 1024;

 private:
  void shutdown() override {}

  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
};

}  // namespace tavlo::platform
