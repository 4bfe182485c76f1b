#pragma once
// One live connection (plain TCP or TLS) with its reading and its send queue.
//
// While a socket owns it, arrivals and write completions go to the owner;
// once detached it lives on its own through its pending handlers: it sends
// what is queued, ends its sending side (a TLS close_notify, then the TCP
// shutdown), reads and discards until the peer's end (closing with unread
// input would reset the connection and could lose the data just sent) and
// closes, all bounded by the linger timer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "platform/read_scratch.hpp"
#include "platform/tls_stream.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::platform {

// How long a detached connection may take to send what was queued and see
// the peer's end before it is cut.
inline constexpr std::chrono::seconds kConnectionLinger{10};
// What one read takes in. A connection (plain or TLS) reads into its
// owner's inbox while data keeps coming and holds no buffer of its own;
// while reads keep filling the chunk, each takes twice as much, up to
// kBurstReadChunk.
inline constexpr std::size_t kPlainReadChunk = ReadScratch::kBufferSize;
inline constexpr std::size_t kBurstReadChunk = 4 * kPlainReadChunk;

// Which file a descriptor reads (its device and inode), to tell the next
// range of the same file from another file's.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a live connection reports to the socket that owns it.
class ConnectionOwner {
 public:
  // Room for `size` more bytes after what has arrived and not been taken,
  // valid until the next call on the owner.
  virtual char* ArrivalRoom(std::size_t size) = 0;
  virtual bool HoldsRoom(std::size_t size) const = 0;  // ArrivalRoom(size) would take no more memory
  virtual bool StoreArrival(std::size_t size) = 0;  // `size` bytes were written to the room; true: pause reading
  // The connection has gone quiet: room kept for a busy one may go.
  virtual void ReleaseRoom() = 0;
  virtual void RaiseArrival(std::size_t size) = 0;  // may detach the connection or destroy the owner
  virtual void HandleReadEnd(const std::error_code& error) = 0;
  virtual void HandleSent(std::uint64_t sent, std::uint64_t remaining) = 0;
  virtual void HandleWriteError(const std::error_code& error) = 0;

 protected:
  ~ConnectionOwner() = default;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  virtual asio::ip::tcp::endpoint LocalEndpoint(std::error_code& error) const = 0;
  virtual bool Drained() const = 0;
  virtual std::uint64_t Unsent() const = 0;
  // False when taking `data` would pass the send-queue limit; nothing is
  // queued then.
  virtual bool Queue(std::string_view data) = 0;
  // Whether QueueFile sends from the file itself (plain TCP) or not at all (TLS).
  virtual bool SendsFiles() const = 0;
  // Queues `length` bytes of the regular file `fd` from `offset`, like
  // Queue, holding a duplicate of the descriptor until they are sent; false
  // also when the connection cannot send files. Throws std::system_error
  // when the descriptor cannot be duplicated.
  virtual bool QueueFile(int fd, const FileIdentity& identity, std::uint64_t offset, std::uint64_t length) = 0;
  // Reading goes on after the owner has taken what was stored.
  virtual void Resume() = 0;
  // The owner lets go: what is queued still goes out, then the connection ends.
  virtual void Detach() noexcept = 0;
  // The owner lets go and the connection is cut now, queued data and all.
  virtual void Abort() noexcept = 0;
};

// sendLimit: unsent bytes the queue may hold (0: no limit).
std::shared_ptr<Connection> MakeConnection(asio::ip::tcp::socket socket, ConnectionOwner* owner,
                                           std::uint64_t sendLimit);
// `tls` holds the OpenSSL context for the stream's life.
std::shared_ptr<Connection> MakeConnection(TlsStream stream, ConnectionOwner* owner, std::uint64_t sendLimit,
                                           std::shared_ptr<TlsSettings> tls);

}  // namespace tavlo::platform
