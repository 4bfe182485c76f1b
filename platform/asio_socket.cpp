#include "platform/asio_socket.hpp"

#include <array>
#include <deque>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tavlo::platform {
namespace {

using asio::ip::tcp;

// Small sends are appended to the last queued block up to this size, so a
// burst of short lines goes out in few writes.
constexpr std::size_t kCoalesceLimit = 64 * 1024;
// Blocks handed to one gathered write.
constexpr std::size_t kMaxGather = 16;

// Asio reports errno values in a category of its own that std::errc does not
// compare equal to; callers get them in the standard system category.
std::error_code Native(const std::error_code& error) {
  if (error.category() == asio::system_category()) return {error.value(), std::system_category()};
  return error;
}

SocketError ToSocketError(const std::error_code& error) {
  const std::error_code native = Native(error);
  const bool isErrno = native.category() == std::system_category() || native.category() == std::generic_category();
  return SocketError{isErrno ? native.value() : 0, native.message()};
}

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

[[noreturn]] void ThrowPortRange(const char* which, std::int32_t port) {
  throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                          std::string(which) + " port out of range 0-65535: " + std::to_string(port));
}

using TlsStream = asio::ssl::stream<tcp::socket>;

// Names the server (SNI) and sets what its certificate must show. OpenSSL
// checks the name itself, as part of the chain verification, so a mismatch
// fails the handshake with a verify result that says why. Returns a problem,
// or empty.
std::string PrepareTls(TlsStream& stream, const std::string& host, bool verify) {
  SSL* ssl = stream.native_handle();
  std::error_code error;
  const asio::ip::address literal = asio::ip::make_address(host, error);
  const bool isAddress = !error;
  // SNI carries host names only, never address literals.
  if (!isAddress && !host.empty() && ::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return "cannot name the server " + host;
  if (!verify) {
    stream.set_verify_mode(asio::ssl::verify_none);
    return {};
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  if (isAddress) {
    if (::X509_VERIFY_PARAM_set1_ip_asc(param, literal.to_string().c_str()) != 1) return "bad address " + host;
  } else {
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (::SSL_set1_host(ssl, host.c_str()) != 1) return "bad host name " + host;
  }
  return {};
}

// "certificate verify failed: hostname mismatch" rather than OpenSSL's bare
// reason: the verify result is what a host can act on.
std::string HandshakeProblem(TlsStream& stream, const std::error_code& error) {
  std::string problem;
  if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
    problem = "the server closed the connection";
  else if (error.category() == asio::error::get_ssl_category()) {
    const char* reason = ::ERR_reason_error_string(static_cast<unsigned long>(error.value()));
    problem = reason ? reason : error.message();
  } else {
    problem = Native(error).message();
  }
  // Without verification OpenSSL still records what it found; it is no cause then.
  const long verified = ::SSL_get_verify_result(stream.native_handle());
  if (::SSL_get_verify_mode(stream.native_handle()) != SSL_VERIFY_NONE && verified != X509_V_OK)
    problem += std::string(": ") + ::X509_verify_cert_error_string(verified);
  return problem;
}

bool IsTransientAcceptError(const std::error_code& asioError) {
  const std::error_code error = Native(asioError);
  return error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system ||
         error == std::errc::no_buffer_space || error == std::errc::not_enough_memory ||
         error == std::errc::protocol_error;
}

}  // namespace

// One connection with its read buffer and send queue. While a socket owns it,
// arrivals and write completions go to the owner; once detached it lives on
// its own through its pending handlers: it sends what is queued, ends its
// sending side (a TLS close_notify, then the TCP shutdown), reads and
// discards until the peer's end (closing with unread input would reset the
// connection and could lose the data we just sent) and closes, all bounded by
// the linger timer.
class AsioSocket::Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  virtual tcp::endpoint LocalEndpoint(std::error_code& error) const = 0;
  virtual bool Drained() const = 0;
  virtual void Queue(std::string_view data) = 0;
  virtual void Resume() = 0;
  virtual void Detach() noexcept = 0;
};

template <class Stream>
class AsioSocket::StreamConnection final : public AsioSocket::Connection,
                                           public std::enable_shared_from_this<StreamConnection<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

 public:
  StreamConnection(Stream stream, AsioSocket* owner, std::shared_ptr<TlsSettings> tls)
      : tls_(std::move(tls)), stream_(std::move(stream)), timer_(stream_.get_executor()), owner_(owner) {}

  void Start() override { Read(); }
  tcp::endpoint LocalEndpoint(std::error_code& error) const override { return Lowest().local_endpoint(error); }
  bool Drained() const override { return queue_.empty(); }

  void Queue(std::string_view data) override {
    if (writeFailed_ || finished_) return;
    // Only blocks the running write does not reference may grow.
    if (queue_.size() > inFlight_ && queue_.back().size() + data.size() <= kCoalesceLimit)
      queue_.back().append(data);
    else
      queue_.emplace_back(data);
    queued_ += data.size();
    if (!writing_) Write();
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
      timer_.expires_after(kLingerTimeout);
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

  void Read() {
    reading_ = true;
    stream_.async_read_some(asio::buffer(buffer_),
                            [self = this->shared_from_this()](const std::error_code& error, std::size_t size) {
                              self->OnRead(error, size);
                            });
  }

  void OnRead(const std::error_code& error, std::size_t size) {
    reading_ = false;
    if (size > 0) {
      if (owner_) {
        // The data is stored and the next read armed before the owner hears
        // of it, so a handler that pumps can see the following arrival.
        const bool pause = owner_->StoreArrival(buffer_.data(), size);
        if (!error) {
          if (pause)
            paused_ = true;
          else
            Read();
        }
        owner_->RaiseArrival(size);  // may detach us or destroy the owner
      } else if (!error && !readCancelled_) {
        Read();
      }
    }
    if (readCancelled_) {
      // The discarding read was stopped (or ended) so that the TLS shutdown
      // has the stream to itself.
      readCancelled_ = false;
      if (error && error != asio::error::operation_aborted) readEnded_ = true;
      StartTlsShutdown();
      return;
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
    std::size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < kMaxGather; ++it, ++count) {
      const std::size_t offset = count == 0 ? frontOffset_ : 0;
      gather_[count] = asio::buffer(it->data() + offset, it->size() - offset);
    }
    inFlight_ = count;
    writing_ = true;
    stream_.async_write_some(std::span<const asio::const_buffer>(gather_.data(), count),
                             [self = this->shared_from_this()](const std::error_code& error, std::size_t size) {
                               self->OnWrite(error, size);
                             });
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
      const std::size_t available = queue_.front().size() - frontOffset_;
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
        // The stream allows one read at a time, and the shutdown reads the
        // peer's close_notify itself: the discarding read makes way first.
        if (reading_) {
          readCancelled_ = true;
          std::error_code ignored;
          Lowest().cancel(ignored);
        } else {
          StartTlsShutdown();
        }
        return;
      } else {
        std::error_code ignored;
        stream_.shutdown(tcp::socket::shutdown_send, ignored);
      }
    }
    if (readEnded_) Finish();
  }

  void StartTlsShutdown() {
    if constexpr (kTls) {
      if (finished_) return;
      stream_.async_shutdown([self = this->shared_from_this()](const std::error_code&) {
        // Whatever the peer did (its close_notify, a bare close, nothing
        // sensible), our side has been said; the TCP end follows.
        if (self->finished_) return;
        std::error_code ignored;
        self->Lowest().shutdown(tcp::socket::shutdown_send, ignored);
        self->Finish();
      });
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
  AsioSocket* owner_;

  std::array<char, kReadChunk> buffer_;
  bool reading_ = false;
  bool paused_ = false;
  bool readEnded_ = false;
  bool readCancelled_ = false;

  std::deque<std::string> queue_;
  std::size_t frontOffset_ = 0;  // bytes of queue_.front() already written
  std::size_t inFlight_ = 0;     // blocks the running write references
  std::array<asio::const_buffer, kMaxGather> gather_;
  std::uint64_t queued_ = 0;       // bytes not yet written
  std::uint64_t sentInBatch_ = 0;  // written since the queue was last empty
  bool writing_ = false;
  bool writeFailed_ = false;
  bool shutDown_ = false;
  bool finished_ = false;
};

AsioSocket::AsioSocket(asio::io_context& io, std::shared_ptr<TlsSettings> tls) : io_(io), tls_(std::move(tls)) {}

AsioSocket::~AsioSocket() {
  events_ = nullptr;
  Close();
}

void AsioSocket::Close() noexcept {
  ++generation_;
  state_ = SocketState::Closed;
  inbox_.clear();
  boundPort_ = 0;
  std::error_code ignored;
  if (resolver_) {
    resolver_->cancel();
    resolver_.reset();
  }
  if (connecting_) {
    connecting_->close(ignored);
    connecting_.reset();
  }
  if (handshakingSocket_) {
    handshakingSocket_->close(ignored);
    handshakingSocket_ = nullptr;
    handshaking_.reset();
  }
  if (acceptor_) {
    acceptor_->close(ignored);
    acceptor_.reset();
  }
  if (connection_) {
    connection_->Detach();
    connection_.reset();
  }
  // requests_ stays: Accept may follow this Close inside the request's notification.
}

void AsioSocket::SetRemotePort(std::int32_t port) {
  if (port < 0 || port > 65535) ThrowPortRange("remote", port);
  remotePort_ = port;
}

void AsioSocket::SetLocalPort(std::int32_t port) {
  if (port < 0 || port > 65535) ThrowPortRange("local", port);
  localPort_ = port;
}

std::int32_t AsioSocket::LocalPort() const { return boundPort_ != 0 ? boundPort_ : localPort_; }

std::string AsioSocket::LocalIP() const {
  std::error_code error;
  if (connection_) {
    const auto endpoint = connection_->LocalEndpoint(error);
    if (!error) return AddressText(endpoint.address());
  } else if (acceptor_) {
    const auto endpoint = acceptor_->local_endpoint(error);
    if (!error) return AddressText(endpoint.address());
  }
  return {};
}

void AsioSocket::RequireClosed(const char* operation) const {
  if (state_ != SocketState::Closed)
    throw std::system_error(std::make_error_code(std::errc::already_connected),
                            std::string(operation) + ": the socket is in use (state " + std::to_string(state_) +
                                "); close it first");
}

void AsioSocket::Connect() {
  RequireClosed("connect");
  state_ = SocketState::ResolvingHost;
  const Life life = Token();
  const std::uint64_t generation = generation_;
  std::string host = remoteHost_;
  if (host.empty()) {
    // getaddrinfo would take an empty name for the local machine.
    asio::post(io_, [this, life, generation] {
      if (life.expired() || generation != generation_) return;
      Fail(SocketError{0, "Host not found: (no host name)"});
    });
    return;
  }
  auto resolver = std::make_shared<tcp::resolver>(io_);
  resolver_ = resolver;
  resolver->async_resolve(
      host, std::to_string(remotePort_), tcp::resolver::numeric_service,
      [this, life, generation, resolver, host](const std::error_code& error, tcp::resolver::results_type results) {
        if (life.expired() || generation != generation_) return;
        resolver_.reset();
        if (error || results.empty()) {
          std::string description = "Host not found: " + host;
          if (error && error != asio::error::host_not_found) description += " (" + error.message() + ")";
          Fail(SocketError{0, std::move(description)});
          return;
        }
        state_ = SocketState::Connecting;
        auto socket = std::make_shared<tcp::socket>(io_);
        connecting_ = socket;
        asio::async_connect(*socket, results,
                            [this, life, generation, socket](const std::error_code& error, const tcp::endpoint&) {
                              if (life.expired() || generation != generation_) return;
                              connecting_.reset();
                              if (error) {
                                Fail(ToSocketError(error));
                                return;
                              }
                              if (useTls_) {
                                StartHandshake(socket);
                                return;
                              }
                              Attach(std::move(*socket));
                              if (events_) events_->OnConnect();
                            });
      });
}

void AsioSocket::Listen() {
  RequireClosed("listen");
  const std::string where = listenAddress_ + " port " + std::to_string(localPort_);
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(listenAddress_, error);
  if (error) throw std::system_error(Native(error), "listen: bad address " + listenAddress_);
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(localPort_));
  auto acceptor = std::make_shared<tcp::acceptor>(io_);
  acceptor->open(endpoint.protocol(), error);
  if (error) throw std::system_error(Native(error), "listen on " + where);
  // Lets a listener come back on its port while old connections sit in TIME_WAIT;
  // a port that another socket listens on is still refused.
  acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  acceptor->bind(endpoint, error);
  if (error) throw std::system_error(Native(error), "listen on " + where);
  acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::system_error(Native(error), "listen on " + where);
  const auto bound = acceptor->local_endpoint(error);
  acceptor_ = std::move(acceptor);
  boundPort_ = error ? localPort_ : bound.port();
  state_ = SocketState::Listening;
  StartAccept();
}

void AsioSocket::StartAccept() {
  acceptor_->async_accept([this, life = Token(), generation = generation_, acceptor = acceptor_](
                              const std::error_code& error, tcp::socket peer) {
    if (life.expired() || generation != generation_) return;
    OnAccepted(error, std::move(peer));
  });
}

void AsioSocket::OnAccepted(const std::error_code& error, tcp::socket peer) {
  if (error) {
    if (error == asio::error::operation_aborted) return;
    if (!IsTransientAcceptError(error)) {
      Fail(ToSocketError(error));
      return;
    }
    // Out of descriptors or buffers: try again shortly rather than spin or give up.
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    timer->async_wait([this, life = Token(), generation = generation_, timer](const std::error_code& waited) {
      if (waited || life.expired() || generation != generation_) return;
      StartAccept();
    });
    return;
  }
  nextRequestId_ = nextRequestId_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextRequestId_ + 1;
  const std::int32_t id = nextRequestId_;
  requests_.insert_or_assign(id, std::move(peer));
  const Life life = Token();
  const std::uint64_t generation = generation_;
  if (events_) events_->OnConnectionRequest(id);
  if (life.expired()) return;
  requests_.erase(id);  // not taken: the peer sees the connection closed
  if (generation == generation_ && state_ == SocketState::Listening) StartAccept();
}

void AsioSocket::Accept(std::int32_t requestId) {
  const auto request = requests_.find(requestId);
  if (request == requests_.end())
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "accept: no waiting connection request " + std::to_string(requestId));
  RequireClosed("accept");
  tcp::socket peer = std::move(request->second);
  requests_.erase(request);
  std::error_code error;
  const auto remote = peer.remote_endpoint(error);
  if (!error) {
    remoteHost_ = AddressText(remote.address());
    remotePort_ = remote.port();
  }
  Attach(std::move(peer));
}

void AsioSocket::Attach(tcp::socket socket) {
  std::error_code error;
  // Lines are gathered before each write already; waiting for more only adds latency.
  socket.set_option(tcp::no_delay(true), error);
  const auto local = socket.local_endpoint(error);
  boundPort_ = error ? 0 : local.port();
  connection_ = std::make_shared<StreamConnection<tcp::socket>>(std::move(socket), this, nullptr);
  state_ = SocketState::Connected;
  connection_->Start();
}

void AsioSocket::StartHandshake(std::shared_ptr<tcp::socket> socket) {
  if (!tls_) tls_ = std::make_shared<TlsSettings>();
  std::shared_ptr<TlsSettings> tls = tls_;
  std::error_code error;
  socket->set_option(tcp::no_delay(true), error);
  auto stream = std::make_shared<TlsStream>(std::move(*socket), tls->Context());
  if (const std::string problem = PrepareTls(*stream, remoteHost_, tls->Verification()); !problem.empty()) {
    const Life life = Token();
    const std::uint64_t generation = generation_;
    asio::post(io_, [this, life, generation, problem] {
      if (life.expired() || generation != generation_) return;
      Fail(SocketError{0, "TLS setup failed: " + problem});
    });
    return;
  }
  handshaking_ = stream;
  handshakingSocket_ = &stream->next_layer();
  stream->async_handshake(asio::ssl::stream_base::client, [this, life = Token(), generation = generation_, stream,
                                                           tls](const std::error_code& failure) {
    if (life.expired() || generation != generation_) return;
    handshaking_.reset();
    handshakingSocket_ = nullptr;
    if (failure) {
      Fail(SocketError{0, "TLS handshake failed: " + HandshakeProblem(*stream, failure)});
      return;
    }
    std::error_code ignored;
    const auto local = stream->next_layer().local_endpoint(ignored);
    boundPort_ = ignored ? 0 : local.port();
    connection_ = std::make_shared<StreamConnection<TlsStream>>(std::move(*stream), this, tls);
    state_ = SocketState::Connected;
    connection_->Start();
    if (events_) events_->OnConnect();
  });
}

void AsioSocket::GetData(std::string& text) {
  // Swapping hands the caller's buffer back as the next inbox: no copy, and
  // its capacity is reused.
  text.swap(inbox_);
  inbox_.clear();
  if (connection_) connection_->Resume();
}

void AsioSocket::GetData(std::vector<std::uint8_t>& bytes) {
  // Same-type pointers let assign copy in one block instead of byte by byte.
  const auto* first = reinterpret_cast<const std::uint8_t*>(inbox_.data());
  bytes.assign(first, first + inbox_.size());
  inbox_.clear();
  if (connection_) connection_->Resume();
}

void AsioSocket::SendData(std::string_view text) {
  if (state_ != SocketState::Connected || !connection_)
    throw std::system_error(std::make_error_code(std::errc::not_connected),
                            "send on a socket that is not connected (state " + std::to_string(state_) + ")");
  if (text.empty()) return;
  connection_->Queue(text);
}

void AsioSocket::SendData(std::span<const std::uint8_t> bytes) {
  SendData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool AsioSocket::StoreArrival(const char* data, std::size_t size) {
  inbox_.append(data, size);
  return inbox_.size() >= kInboxLimit;
}

void AsioSocket::RaiseArrival(std::size_t size) {
  if (events_) events_->OnDataArrival(size);
}

void AsioSocket::HandleReadEnd(const std::error_code& error) {
  if (state_ != SocketState::Connected) return;
  if (error == asio::error::eof) {
    state_ = SocketState::Closing;
    if (events_) events_->OnClose();
    return;
  }
  Fail(ToSocketError(error));
}

void AsioSocket::HandleSent(std::uint64_t sent, std::uint64_t remaining) {
  const Life life = Token();
  const std::uint64_t generation = generation_;
  if (events_) events_->OnSendProgress(sent, remaining);
  if (life.expired() || generation != generation_) return;
  // A handler that queued more inside the progress notification has started
  // a new batch; its own completion follows later.
  if (remaining == 0 && connection_ && connection_->Drained() && events_) events_->OnSendComplete();
}

void AsioSocket::HandleWriteError(const std::error_code& error) {
  if (state_ != SocketState::Connected && state_ != SocketState::Closing) return;
  Fail(ToSocketError(error));
}

void AsioSocket::Fail(const SocketError& error) {
  state_ = SocketState::Error;
  if (events_) events_->OnError(error);
}

}  // namespace tavlo::platform
