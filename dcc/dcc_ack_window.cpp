// The sender's acknowledgement window.
#include "tavlo/dcc_ack_window.hpp"

#include <algorithm>
#include <optional>

namespace tavlo {
namespace {

constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

// The largest total at or below `limit` whose low 32 bits are `count`.
std::optional<std::uint64_t> Unwrap(std::uint32_t count, std::uint64_t limit) {
  const std::uint64_t candidate = (limit & ~(kWrap - 1)) | count;
  if (candidate <= limit) return candidate;
  if (candidate < kWrap) return std::nullopt;
  return candidate - kWrap;
}

}  // namespace

DccAckWindow::DccAckWindow(std::uint64_t start, std::uint64_t size, std::uint64_t window)
    : start_(std::min(start, size)),
      size_(size),
      window_(std::max<std::uint64_t>(window, 1)),
      counting_(start == 0 ? Counting::FromFileStart : Counting::Unknown) {}

std::uint64_t DccAckWindow::Sendable() const {
  const std::uint64_t left = size_ - start_ - sent_;
  const std::uint64_t inFlight = sent_ - acked_;
  return inFlight >= window_ ? 0 : std::min(left, window_ - inFlight);
}

bool DccAckWindow::Take(std::span<const std::uint8_t> bytes) {
  bool grew = false;
  for (const std::uint8_t byte : bytes) {
    partial_[partialSize_++] = byte;
    if (partialSize_ < 4) continue;
    partialSize_ = 0;
    const std::uint32_t count = (std::uint32_t{partial_[0]} << 24) | (std::uint32_t{partial_[1]} << 16) |
                                (std::uint32_t{partial_[2]} << 8) | std::uint32_t{partial_[3]};
    grew = TakeCount(count) || grew;
  }
  return grew;
}

bool DccAckWindow::TakeCount(std::uint32_t count) {
  // A count from the file's start is a file position; from the resume
  // position it is bytes of ours. Either way it must lie in [acked, sent].
  const auto fromStart = [&]() -> std::optional<std::uint64_t> {
    const auto total = Unwrap(count, start_ + sent_);
    if (!total || *total < start_ + acked_) return std::nullopt;
    return *total - start_;
  };
  const auto fromResume = [&]() -> std::optional<std::uint64_t> {
    const auto total = Unwrap(count, sent_);
    if (!total || *total < acked_) return std::nullopt;
    return *total;
  };
  std::optional<std::uint64_t> acked;
  switch (counting_) {
    case Counting::FromFileStart:
      acked = fromStart();
      break;
    case Counting::FromResume:
      acked = fromResume();
      break;
    case Counting::Unknown: {
      const auto a = fromStart();
      const auto b = fromResume();
      if (a && !b) counting_ = Counting::FromFileStart;
      if (b && !a) counting_ = Counting::FromResume;
      acked = a ? a : b;
      break;
    }
  }
  if (!acked || *acked <= acked_) return false;
  acked_ = *acked;
  return true;
}

}  // namespace tavlo
