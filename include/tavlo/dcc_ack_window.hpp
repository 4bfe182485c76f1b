#pragma once
/// \file
/// The sender's side of DCC SEND acknowledgements: how far the receiver has
/// confirmed, and how much may be sent before it confirms more.

#include <cstdint>
#include <span>

namespace tavlo {

/// The acknowledgement window of a DCC SEND: what the receiver has confirmed
/// and how much may go out before it confirms more.
class DccAckWindow {
 public:
  /// `start`: the file position sending begins at (a resumed transfer);
  /// `size`: the whole file's size; `window`: bytes that may be sent and not
  /// yet acknowledged.
  DccAckWindow(std::uint64_t start, std::uint64_t size, std::uint64_t window);

  /// How many bytes may go out now.
  std::uint64_t Sendable() const;
  /// Counts `bytes` as handed to the socket.
  void Sent(std::uint64_t bytes) { sent_ += bytes; }

  /// Takes what the receiver wrote: 4-byte big-endian counts, possibly split
  /// across arrivals (up to 3 bytes are held for the next one). A count is
  /// 32 bits wide, so it is read as the nearest total at or below what was
  /// sent. A receiver of a resumed file counts either from the file's start
  /// (mIRC, irssi) or from the resume position; the first count that fits
  /// only one of the two decides. Counts that go back, or beyond what was
  /// sent, are ignored. Returns true when the acknowledged total grew.
  bool Take(std::span<const std::uint8_t> bytes);

  /// Bytes from `start` on that the receiver has confirmed.
  std::uint64_t Acknowledged() const { return acked_; }
  /// Bytes from `start` on handed to the socket.
  std::uint64_t SentBytes() const { return sent_; }
  /// The file position the next byte to send comes from.
  std::uint64_t Position() const { return start_ + sent_; }
  /// The receiver has confirmed everything up to the file's end.
  bool Complete() const { return start_ + acked_ >= size_; }

 private:
  bool TakeCount(std::uint32_t count);

  std::uint64_t start_;
  std::uint64_t size_;
  std::uint64_t window_;
  std::uint64_t sent_ = 0;
  std::uint64_t acked_ = 0;
  enum class Counting { Unknown, FromFileStart, FromResume } counting_;
  std::uint8_t partial_[4] = {};
  std::size_t partialSize_ = 0;
};

}  // namespace tavlo
