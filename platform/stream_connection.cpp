#include "platform/stream_connection.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>

#include "platform/read_scratch.hpp"

namespace tavlo::platform {
namespace {

using asio::ip::tcp;

// Small sends are appended to the last queued block up to this size, so a
// burst of short lines goes out in few writes.
constexpr std::size_t kCoalesceLimit = 64 * 1024;
// Blocks handed to one gathered write.
constexpr std::size_t kMaxGather = 16;
// The most of a file one sendfile call is asked for, so that progress is
// reported (and a DCC window refilled) while a large range goes out.
constexpr std::uint64_t kFileWriteMax = 256 * 1024;
// A plain read at least this large starts or continues a busy spell (the
// next read goes straight into the owner's inbox); a smaller one ends it.
constexpr std::size_t kQuietRead = kPlainReadChunk / 16;
// A busy plain connection reads at most this many times in one handler, and
// goes on past this many bytes only in a later turn, after the loop's other
// handlers (and connections) have had theirs.
constexpr std::size_t kReadsPerTurn = 16;
constexpr std::size_t kBytesPerTurn = 2 * 1024 * 1024;
// After this many small reads in a row the owner may let its room go.
constexpr std::size_t kQuietReadsBeforeRelease = 4;

template <class Stream>
class StreamConnection final : public Connection, public std::enable_shared_from_this<StreamConnection<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

 public:
  StreamConnection(Stream stream, ConnectionOwner* owner, std::uint64_t sendLimit, std::shared_ptr<TlsSettings> tls)
      : tls_(std::move(tls)),
        stream_(std::move(stream)),
        timer_(Lowest().get_executor()),
        owner_(owner),
        sendLimit_(sendLimit) {}

  void Start() override {
    scratch_ = &asio::use_service<ReadScratch>(asio::query(Lowest().get_executor(), asio::execution::context));
    // Readable data is taken with a read that must never block.
    std::error_code ignored;
    Lowest().non_blocking(true, ignored);
    // A TLS session may hold records the handshake read along with its own
    // last message: the first read does not wait for the socket.
    readAgain_ = kTls;
    Read();
  }
  tcp::endpoint LocalEndpoint(std::error_code& error) const override { return Lowest().local_endpoint(error); }
  bool Drained() const override { return queue_.empty(); }
  std::uint64_t Unsent() const override { return queued_; }

  bool Queue(std::string_view data) override {
    if (writeFailed_ || finished_) return true;
    if (sendLimit_ != 0 && queued_ != 0 && queued_ + data.size() > sendLimit_) return false;
    // Only blocks the running write does not reference may grow.
    if (queue_.size() > inFlight_ && queue_.back().file < 0 && queue_.back().data.size() + data.size() <= kCoalesceLimit)
      queue_.back().data.append(data);
    else
      queue_.emplace_back(data);
    queued_ += data.size();
    if (!writing_ && !holdWrites_) Write();
    return true;
  }

  bool SendsFiles() const override { return !kTls; }

  bool QueueFile(int fd, const FileIdentity& identity, std::uint64_t offset, std::uint64_t length) override {
    if constexpr (kTls) return false;
    if (writeFailed_ || finished_) return true;
    if (sendLimit_ != 0 && queued_ != 0 && queued_ + length > sendLimit_) return false;
    // The next range of the file queued last (a DCC window refilled) only
    // lengthens that block: no descriptor more, one sendfile more at most.
    if (!queue_.empty() && queue_.back().file >= 0 && queue_.back().identity == identity &&
        queue_.back().offset + queue_.back().length == offset) {
      queue_.back().length += length;
    } else {
      // The range goes out later; the host may close its descriptor meanwhile.
      const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) throw std::system_error(errno, std::generic_category(), "sending a file");
      Block block(own, identity, offset, length);
      queue_.push_back(std::move(block));
    }
    queued_ += length;
    if (!writing_ && !holdWrites_) Write();
    return true;
  }

  void Resume() override {
    if (!paused_ || !owner_) return;
    paused_ = false;
    if (!reading_ && !readEnded_) Read();
  }

  void Detach() noexcept override {
    owner_ = nullptr;
    if (finished_) return;
    try {
      if (writeFailed_) {
        Finish();
        return;
      }
      timer_.expires_after(kConnectionLinger);
      timer_.async_wait([self = this->shared_from_this()](const std::error_code& error) {
        if (!error) self->Finish();
      });
      paused_ = false;
      if (!reading_ && !readEnded_) Read();
      FinishIfDone();
    } catch (...) {
      // Without a handler to finish later, finishing now is the only safe end.
      Finish();
    }
  }

  void Abort() noexcept override {
    owner_ = nullptr;
    // The pending operations end aborted and drop the last references; the
    // queue goes with them.
    if (!finished_) Finish();
  }

 private:
  tcp::socket& Lowest() {
    if constexpr (kTls)
      return stream_.next_layer();
    else
      return stream_;
  }
  const tcp::socket& Lowest() const {
    if constexpr (kTls)
      return stream_.next_layer();
    else
      return stream_;
  }

  // A connection reads inside its own handler, never through a pending
  // read into memory it does not hold. A quiet one waits for readability,
  // reads into the loop's scratch buffer and copies the little it got, so it
  // holds no buffer of its own. A busy one (its last read was large) reads
  // straight into the owner's inbox, so each byte is copied once (by the
  // kernel; over TLS, by OpenSSL from the record it decrypted), and reads
  // again at once after the owner has taken each arrival, with no readiness
  // wait between, until nothing more is there (would_block) or the turn's
  // bound lets the loop's other handlers run.
  void Read() {
    if (busy_ || readAgain_)
      ArmContinuation();
    else
      ArmWait(TlsStream::Wait::Readable);
  }

  void ArmWait(TlsStream::Wait wait) {
    reading_ = true;
    Lowest().async_wait(wait == TlsStream::Wait::Writable ? tcp::socket::wait_write : tcp::socket::wait_read,
                        [self = this->shared_from_this()](const std::error_code& error) {
                          self->reading_ = false;
                          self->OnReadable(error);
                        });
  }

  // Up to `size` bytes into `target`; `wait` says what to wait for when
  // nothing could be read yet.
  std::size_t ReadSome(char* target, std::size_t size, std::error_code& error, TlsStream::Wait& wait, bool& more) {
    wait = TlsStream::Wait::None;
    more = false;
    if constexpr (kTls) {
      const TlsStream::Step step = stream_.Read(target, size);
      error = step.error;
      wait = step.wait;
      // Only a read that stopped for want of bytes from the socket may wait
      // for its readiness: a full room may leave whole records in OpenSSL's
      // buffer, and an end read along with data (a close_notify, the FIN)
      // comes at the next read, which no readiness would announce again.
      more = step.size > 0 && step.wait != TlsStream::Wait::Readable;
      return step.size;
    } else {
      const std::size_t got = stream_.read_some(asio::buffer(target, size), error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        error = {};
        wait = TlsStream::Wait::Readable;
      }
      return got;
    }
  }

  // A posted handler that starts the next turn; dropped unrun (its ticket
  // goes stale) when the turn that armed it goes on reading itself.
  void ArmContinuation() {
    reading_ = true;
    continuation_ = true;
    asio::post(Lowest().get_executor(), [self = this->shared_from_this(), ticket = ticket_] {
      if (ticket != self->ticket_) return;
      self->continuation_ = false;
      self->reading_ = false;
      self->OnReadable({});
    });
  }
  void DropContinuation() {
    if (!continuation_) return;
    ++ticket_;
    continuation_ = false;
    reading_ = false;
  }

  void OnReadable(const std::error_code& error) {
    {
      if (error || finished_) {
        OnRead(error ? error : std::error_code(asio::error::operation_aborted), 0, nullptr);
        return;
      }
      // What the owner sends while it takes this turn's arrivals goes out in
      // one write when the turn ends (PONGs to a burst of PINGs, the
      // acknowledgements of a DCC receive), not one write per arrival.
      HeldWrites held(*this);
      const std::uint64_t turn = ++turn_;
      std::size_t taken = 0;
      for (std::size_t reads = 0;; ++reads) {
        // Nothing runs between this read and the owner storing it, so the
        // room the owner gave stays valid.
        const std::size_t chunk = busy_ ? chunk_ : kPlainReadChunk;
        const bool direct = owner_ && (busy_ || owner_->HoldsRoom(chunk));
        char* target = direct ? owner_->ArrivalRoom(chunk) : scratch_->Take(kPlainReadChunk);
        std::error_code readError;
        TlsStream::Wait wait;
        bool more;
        const std::size_t size = ReadSome(target, direct ? chunk : kPlainReadChunk, readError, wait, more);
        if (size == 0 && wait != TlsStream::Wait::None) {
          DropContinuation();
          busy_ = false;
          readAgain_ = false;
          if (!paused_ && !reading_) ArmWait(wait);
          return;
        }
        if (readError || size == 0) {
          DropContinuation();
          OnRead(readError ? readError : std::error_code(asio::error::eof), size, direct ? nullptr : target);
          return;
        }
        busy_ = size >= kQuietRead;
        readAgain_ = more;
        // A read that fills a direct chunk finds a backlog: the next one
        // takes more at once, up to the bound; a much shorter one, less.
        if (direct && size == chunk)
          chunk_ = std::min(chunk_ * 2, kBurstReadChunk);
        else if (size < chunk_ / 4)
          chunk_ = std::max(chunk_ / 2, kPlainReadChunk);
        quietReads_ = busy_ ? 0 : quietReads_ + 1;
        if (!owner_) {
          // Detached: reading on only to see the peer's end.
          if (!busy_ || reads + 1 >= kReadsPerTurn) {
            Read();
            return;
          }
          continue;
        }
        if (!direct) std::memcpy(owner_->ArrivalRoom(size), target, size);
        // The next read is armed before the owner hears of this one, so a
        // handler that pumps the loop sees the following arrival.
        if (owner_->StoreArrival(size)) {
          DropContinuation();
          paused_ = true;
        } else {
          if (quietReads_ == kQuietReadsBeforeRelease) owner_->ReleaseRoom();
          if (!reading_) Read();
        }
        owner_->RaiseArrival(size);  // may detach us, pump the loop or destroy the owner
        taken += size;
        // Go on in this handler only while the continuation armed above is
        // still ours to drop: not after a pumping handler ran it, nor when
        // the owner paused, let go or went quiet.
        if (turn != turn_ || !owner_ || finished_ || paused_ || !busy_ || !continuation_) return;
        if (reads + 1 >= kReadsPerTurn || taken >= kBytesPerTurn) return;  // the continuation takes the next turn
        DropContinuation();
      }
    }
  }

  // Holds this connection's writes back for one read turn, then starts one
  // write with everything queued meanwhile. Turns nest when a handler pumps.
  class HeldWrites {
   public:
    explicit HeldWrites(StreamConnection& connection)
        : connection_(connection), before_(std::exchange(connection.holdWrites_, true)) {}
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;
    ~HeldWrites() {
      connection_.holdWrites_ = before_;
      if (before_) return;
      try {
        connection_.WriteQueued();
      } catch (...) {
        // Without memory for the write, the queue goes out with the next send.
      }
    }

   private:
    StreamConnection& connection_;
    bool before_;
  };

  void WriteQueued() {
    if (!writing_ && !holdWrites_ && !queue_.empty() && !finished_ && !writeFailed_) Write();
  }

  // `data` is null when the bytes were read into the owner's room already.
  void OnRead(const std::error_code& error, std::size_t size, const char* data) {
    reading_ = false;
    if (size > 0) {
      if (owner_) {
        // The data is stored and the next read armed before the owner hears
        // of it, so a handler that pumps can see the following arrival.
        if (data) std::memcpy(owner_->ArrivalRoom(size), data, size);
        const bool pause = owner_->StoreArrival(size);
        if (!error) {
          if (pause)
            paused_ = true;
          else
            Read();
        }
        owner_->RaiseArrival(size);  // may detach us or destroy the owner
      } else {
        if (!error) Read();
      }
    }
    if (error) {
      readEnded_ = true;
      if (finished_ || error == asio::error::operation_aborted) return;
      if (owner_)
        owner_->HandleReadEnd(IsPeerEnd(error) ? std::error_code(asio::error::eof) : error);
      else
        FinishIfDone();
      return;
    }
    if (!reading_ && !paused_ && !finished_) Read();
  }

  // A TLS peer may end with its close_notify (eof) or by just closing TCP,
  // as many IRC servers do after ERROR; both are the peer's close.
  static bool IsPeerEnd(const std::error_code& error) {
    if (error == asio::error::eof) return true;
    if constexpr (kTls) return error == asio::ssl::error::stream_truncated;
    return false;
  }

  void Write() {
    if constexpr (kTls) {
      WriteTls();
      return;
    }
    if (queue_.front().file >= 0) {
      WriteFile();
      return;
    }
    std::size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && it->file < 0 && count < kMaxGather; ++it, ++count) {
      const std::size_t offset = count == 0 ? frontOffset_ : 0;
      gather_[count] = asio::buffer(it->data.data() + offset, it->data.size() - offset);
    }
    inFlight_ = count;
    writing_ = true;
    if constexpr (!kTls) {
      stream_.async_write_some(std::span<const asio::const_buffer>(gather_.data(), count),
                               [self = this->shared_from_this()](const std::error_code& error, std::size_t size) {
                                 self->OnWrite(error, size);
                               });
    }
  }

  // OpenSSL encrypts from the queued blocks into its record buffer and
  // writes to the socket itself, record by record, until the queue is
  // written or the socket is full; a write with nothing written waits for
  // the socket. The outcome is posted, so the owner never hears of it inside
  // the send that queued it.
  void WriteTls() {
    if constexpr (kTls) {
      writing_ = true;
      // A record OpenSSL could not finish must be retried with the same
      // bytes: no block changes until the outcome is in.
      inFlight_ = queue_.size();
      std::size_t written = 0;
      std::error_code error;
      TlsStream::Wait wait = TlsStream::Wait::None;
      std::uint64_t offset = frontOffset_;
      for (auto it = queue_.begin(); it != queue_.end();) {
        const TlsStream::Step step =
            stream_.Write(it->data.data() + offset, static_cast<std::size_t>(it->data.size() - offset));
        if (step.error || step.wait != TlsStream::Wait::None) {
          error = step.error;
          wait = step.wait;
          break;
        }
        written += step.size;
        offset += step.size;
        if (offset == it->data.size()) {
          ++it;
          offset = 0;
        }
      }
      if (written == 0 && !error) {
        Lowest().async_wait(wait == TlsStream::Wait::Readable ? tcp::socket::wait_read : tcp::socket::wait_write,
                            [self = this->shared_from_this()](const std::error_code& waited) {
                              if (waited || self->finished_)
                                self->OnWrite(waited ? waited : std::error_code(asio::error::operation_aborted), 0);
                              else
                                self->WriteTls();
                            });
        return;
      }
      asio::post(Lowest().get_executor(),
                 [self = this->shared_from_this(), error, written] { self->OnWrite(error, written); });
    }
  }

  // The front block is a range of a file: the kernel sends it from the page
  // cache (sendfile), without it passing through here. The outcome is
  // posted, as the stream's own writes post theirs, so the owner never hears
  // of it inside the send that queued it.
  void WriteFile() {
    if constexpr (!kTls) {
      const Block& block = queue_.front();
      inFlight_ = 1;
      writing_ = true;
      auto offset = static_cast<off_t>(block.offset + frontOffset_);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.length - frontOffset_, kFileWriteMax));
      ssize_t sent;
      do {
        sent = ::sendfile(Lowest().native_handle(), block.file, &offset, want);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Lowest().async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](const std::error_code& error) {
          if (error || self->finished_)
            self->OnWrite(error ? error : std::error_code(asio::error::operation_aborted), 0);
          else
            self->WriteFile();
        });
        return;
      }
      std::error_code error;
      if (sent < 0)
        error = std::error_code(errno, asio::error::get_system_category());
      else if (sent == 0)
        error = std::make_error_code(std::errc::io_error);  // the file is shorter than the range queued
      asio::post(Lowest().get_executor(), [self = this->shared_from_this(), error, sent] {
        self->OnWrite(error, error ? 0 : static_cast<std::size_t>(sent));
      });
    }
  }

  void OnWrite(const std::error_code& error, std::size_t size) {
    writing_ = false;
    inFlight_ = 0;
    if (error) {
      writeFailed_ = true;
      queue_.clear();
      frontOffset_ = 0;
      queued_ = 0;
      if (finished_ || error == asio::error::operation_aborted) return;
      if (owner_)
        owner_->HandleWriteError(error);
      else
        Finish();
      return;
    }
    std::size_t left = size;
    while (left > 0) {
      const std::uint64_t available = queue_.front().Size() - frontOffset_;
      if (left < available) {
        frontOffset_ += left;
        break;
      }
      left -= available;
      queue_.pop_front();
      frontOffset_ = 0;
    }
    queued_ -= size;
    sentInBatch_ += size;
    if (owner_) {
      const std::uint64_t sent = sentInBatch_;
      if (queued_ == 0) sentInBatch_ = 0;
      owner_->HandleSent(sent, queued_);  // may queue more, detach us or destroy the owner
    }
    if (!writing_ && !queue_.empty() && !finished_)
      Write();
    else
      FinishIfDone();
  }

  void FinishIfDone() {
    if (owner_ || finished_ || writing_ || !queue_.empty()) return;
    if (!shutDown_) {
      shutDown_ = true;
      if constexpr (kTls) {
        EndSending();
        return;
      } else {
        std::error_code ignored;
        stream_.shutdown(tcp::socket::shutdown_send, ignored);
      }
    }
    if (readEnded_) Finish();
  }

  // Our close_notify, then the TCP end; the discarding read goes on to the
  // peer's end (its close_notify or a bare close), bounded by the linger timer.
  void EndSending() {
    if constexpr (kTls) {
      if (finished_) return;
      const TlsStream::Step step = stream_.Shutdown();
      if (step.wait != TlsStream::Wait::None) {
        Lowest().async_wait(step.wait == TlsStream::Wait::Readable ? tcp::socket::wait_read : tcp::socket::wait_write,
                            [self = this->shared_from_this()](const std::error_code& error) {
                              if (!error) self->EndSending();
                            });
        return;
      }
      std::error_code ignored;
      Lowest().shutdown(tcp::socket::shutdown_send, ignored);
      if (readEnded_) Finish();
    }
  }

  void Finish() noexcept {
    finished_ = true;
    std::error_code ignored;
    Lowest().close(ignored);
    try {
      timer_.cancel();
    } catch (...) {
    }
  }

  std::shared_ptr<TlsSettings> tls_;  // holds the OpenSSL context for the stream's life
  Stream stream_;
  asio::steady_timer timer_;
  ConnectionOwner* owner_;
  std::uint64_t sendLimit_;

  ReadScratch* scratch_ = nullptr;
  // Plain: reads go to the owner's inbox. A transfer whose reads come up
  // short of the chunk (a paced sender) is still busy; a connection that has
  // gone quiet (a line, a PING) takes no room ahead.
  bool busy_ = false;
  std::size_t chunk_ = kPlainReadChunk;  // plain: what the next direct read asks for
  std::size_t quietReads_ = 0;           // plain: small reads in a row
  std::uint64_t turn_ = 0;               // plain: read turns started, to tell a nested one
  std::uint64_t ticket_ = 0;             // plain: the continuation that may still run
  bool continuation_ = false;            // a posted continuation is armed (ticket_)
  bool readAgain_ = false;               // TLS: OpenSSL may hold more; read without waiting
  bool reading_ = false;                 // a read, a wait or a continuation is armed
  bool holdWrites_ = false;              // plain: inside a read turn
  bool paused_ = false;
  bool readEnded_ = false;

  // A block of the send queue: bytes, or a range of a file sent from the
  // file, whose descriptor (a duplicate of the host's) it owns.
  struct Block {
    explicit Block(std::string_view bytes) : data(bytes) {}
    Block(int fd, const FileIdentity& identity, std::uint64_t offset, std::uint64_t length)
        : file(fd), identity(identity), offset(offset), length(length) {}
    Block(Block&& other) noexcept
        : data(std::move(other.data)),
          file(std::exchange(other.file, -1)),
          identity(other.identity),
          offset(other.offset),
          length(other.length) {}
    Block& operator=(Block&&) = delete;
    ~Block() {
      if (file >= 0) ::close(file);
    }
    std::uint64_t Size() const { return file >= 0 ? length : data.size(); }

    std::string data;
    int file = -1;
    FileIdentity identity;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  // A list, not a deque: an empty one holds no memory (a deque keeps a
  // 512-byte block even when empty), and an idle connection's queue is empty.
  // Blocks are few (short sends coalesce into the last), so one node each
  // costs little.
  std::list<Block> queue_;
  std::uint64_t frontOffset_ = 0;  // bytes of queue_.front() already written
  std::size_t inFlight_ = 0;     // blocks the running write references
  std::array<asio::const_buffer, kMaxGather> gather_;
  std::uint64_t queued_ = 0;       // bytes not yet written
  std::uint64_t sentInBatch_ = 0;  // written since the queue was last empty
  bool writing_ = false;
  bool writeFailed_ = false;
  bool shutDown_ = false;
  bool finished_ = false;
};

}  // namespace

std::shared_ptr<Connection> MakeConnection(tcp::socket socket, ConnectionOwner* owner, std::uint64_t sendLimit) {
  return std::make_shared<StreamConnection<tcp::socket>>(std::move(socket), owner, sendLimit, nullptr);
}

std::shared_ptr<Connection> MakeConnection(TlsStream stream, ConnectionOwner* owner, std::uint64_t sendLimit,
                                           std::shared_ptr<TlsSettings> tls) {
  return std::make_shared<StreamConnection<TlsStream>>(std::move(stream), owner, sendLimit, std::move(tls));
}

}  // namespace tavlo::platform
