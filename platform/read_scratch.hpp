#pragma once
// One read buffer per io_context, shared by its idle plain-TCP connections.
//
// An idle connection waits for readability without a buffer of its own; when
// data is there it reads into this buffer and copies out at once, before
// anything else runs. Everything on one io_context runs on one thread, so one
// buffer serves every connection, and ten thousand idle connections do not
// hold ten thousand read buffers.

#include <cstddef>
#include <memory>
#include <vector>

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

  // Buffers of kBufferSize for connections while data keeps coming. A few
  // given back are kept for the next, so a stream that goes quiet and busy
  // again does not take a new buffer from the heap each time.
  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::unique_ptr<char[]> TakeBuffer() {
    if (spares_.empty()) return std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::unique_ptr<char[]> buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
  }
  void GiveBack(std::unique_ptr<char[]> buffer) {
    if (spares_.size() < kMostSpares) spares_.push_back(std::move(buffer));
  }

 private:
  void shutdown() override {}

  static constexpr std::size_t kMostSpares = 4;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> spares_;
};

}  // namespace tavlo::platform
