#include "platform/asio_socket.hpp"

#include <sys/stat.h>

#include <limits>
#include <system_error>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "platform/socket_errors.hpp"

namespace tavlo::platform {
namespace {

using asio::ip::tcp;

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

[[noreturn]] void ThrowPortRange(const char* which, std::int32_t port) {
  throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                          std::string(which) + " port out of range 0-65535: " + std::to_string(port));
}

bool IsTransientAcceptError(const std::error_code& asioError) {
  const std::error_code error = Native(asioError);
  return error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system ||
         error == std::errc::no_buffer_space || error == std::errc::not_enough_memory ||
         error == std::errc::protocol_error;
}

std::uint16_t LocalPortOf(const tcp::socket& socket) {
  std::error_code error;
  const auto local = socket.local_endpoint(error);
  return error ? 0 : local.port();
}

}  // namespace

AsioSocket::AsioSocket(asio::io_context& io, std::shared_ptr<TlsSettings> tls,
                       std::shared_ptr<const SocketLimits> limits)
    : io_(io), tls_(std::move(tls)), limits_(limits ? std::move(limits) : std::make_shared<const SocketLimits>()) {}

AsioSocket::~AsioSocket() {
  events_ = nullptr;
  Close();
}

template <class Handler>
auto AsioSocket::WhileCurrent(Handler handler) {
  return [this, life = std::weak_ptr<void>(life_), generation = generation_,
          handler = std::move(handler)](auto&&... args) mutable {
    if (life.expired() || generation != generation_) return;
    handler(std::forward<decltype(args)>(args)...);
  };
}

void AsioSocket::Close() noexcept {
  ++generation_;
  state_ = SocketState::Closed;
  inbox_.clear();
  inboxSize_ = 0;
  boundPort_ = 0;
  tlsVerified_ = false;
  if (connecting_) {
    connecting_->Cancel();
    connecting_.reset();
  }
  if (acceptor_) {
    std::error_code ignored;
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

// Connecting

void AsioSocket::Connect() {
  RequireClosed("connect");
  lastError_ = {};
  ConnectTarget target{remoteHost_, remotePort_, nullptr, nullptr, limits_->connectTimeout, limits_->handshakeTimeout};
  if (useTls_) {
    if (!tls_) tls_ = std::make_shared<TlsSettings>();
    target.tls = tls_;
  }
  if (proxySource_) target.proxy = *proxySource_;
  state_ = SocketState::ResolvingHost;
  connecting_ = std::make_shared<ConnectChain>(io_, std::move(target), static_cast<ConnectObserver*>(this));
  connecting_->Start();
}

void AsioSocket::OnConnected(tcp::socket socket) {
  connecting_.reset();
  const std::uint16_t port = LocalPortOf(socket);
  Attach(MakeConnection(std::move(socket), Owner(), limits_->sendQueueLimit), port);
  if (events_) events_->OnConnect();
}

void AsioSocket::OnConnected(TlsStream stream, std::shared_ptr<TlsSettings> tls) {
  connecting_.reset();
  tlsVerified_ = CertificateChecked(stream);
  const std::uint16_t port = LocalPortOf(stream.next_layer());
  Attach(MakeConnection(std::move(stream), Owner(), limits_->sendQueueLimit, std::move(tls)), port);
  if (events_) events_->OnConnect();
}

void AsioSocket::Attach(std::shared_ptr<Connection> connection, std::uint16_t localPort) {
  boundPort_ = localPort;
  sendLimit_ = limits_->sendQueueLimit;
  connection_ = std::move(connection);
  state_ = SocketState::Connected;
  connection_->Start();
}

// Listening

void AsioSocket::Listen() {
  RequireClosed("listen");
  lastError_ = {};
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
  acceptor_->async_accept(WhileCurrent([this, acceptor = acceptor_](const std::error_code& error, tcp::socket peer) {
    OnAccepted(error, std::move(peer));
  }));
}

void AsioSocket::OnAccepted(const std::error_code& error, tcp::socket peer) {
  if (error) {
    if (error == asio::error::operation_aborted) return;
    if (!IsTransientAcceptError(error)) {
      Fail(SystemFailure(error));
      return;
    }
    // Out of descriptors or buffers: try again shortly rather than spin or give up.
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    timer->async_wait(WhileCurrent([this, timer](const std::error_code& waited) {
      if (!waited) StartAccept();
    }));
    return;
  }
  nextRequestId_ = nextRequestId_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextRequestId_ + 1;
  const std::int32_t id = nextRequestId_;
  requests_.insert_or_assign(id, std::move(peer));
  const std::weak_ptr<void> life = life_;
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
  lastError_ = {};
  tcp::socket peer = std::move(request->second);
  requests_.erase(request);
  std::error_code error;
  const auto remote = peer.remote_endpoint(error);
  if (!error) {
    remoteHost_ = AddressText(remote.address());
    remotePort_ = remote.port();
  }
  // Lines are gathered before each write already; waiting for more only adds latency.
  peer.set_option(tcp::no_delay(true), error);
  const std::uint16_t port = LocalPortOf(peer);
  Attach(MakeConnection(std::move(peer), Owner(), limits_->sendQueueLimit), port);
}

// Data

void AsioSocket::GetData(std::string& text) {
  // Swapping hands the caller's buffer back as the next inbox: no copy, and
  // its capacity is reused.
  text.swap(inbox_);
  text.resize(inboxSize_);
  inboxSize_ = 0;
  if (connection_) connection_->Resume();
}

void AsioSocket::GetData(std::vector<std::uint8_t>& bytes) {
  // Same-type pointers let assign copy in one block instead of byte by byte.
  const auto* first = reinterpret_cast<const std::uint8_t*>(inbox_.data());
  bytes.assign(first, first + inboxSize_);
  inboxSize_ = 0;
  if (connection_) connection_->Resume();
}

void AsioSocket::RequireConnected() const {
  if (state_ != SocketState::Connected || !connection_)
    throw std::system_error(std::make_error_code(std::errc::not_connected),
                            "send on a socket that is not connected (state " + std::to_string(state_) + ")");
}

void AsioSocket::SendData(std::string_view text) {
  RequireConnected();
  if (text.empty()) return;
  if (!connection_->Queue(text)) SendQueueFull(text.size());
}

void AsioSocket::SendData(std::span<const std::uint8_t> bytes) {
  SendData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void AsioSocket::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  RequireConnected();
  if (length == 0) return;
  struct stat info {};
  if (!connection_->SendsFiles() || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Socket::SendFile(fd, offset, length);
    return;
  }
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  if (offset > fileSize || length > fileSize - offset)
    throw std::system_error(std::make_error_code(std::errc::io_error), "the file ended before its offered size");
  const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  if (!connection_->QueueFile(fd, identity, offset, length)) SendQueueFull(length);
}

// The peer is not taking what we send. Waiting for it would only pile up
// more, so the connection goes now; the host hears of it from the loop, as
// of every other failure, not inside its own send.
void AsioSocket::SendQueueFull(std::uint64_t size) {
  const std::uint64_t unsent = connection_->Unsent();
  connection_->Abort();
  connection_.reset();
  state_ = SocketState::Error;
  SocketError error =
      Failure(Errc::SendQueueFull, "Send queue full: " + std::to_string(unsent) + " bytes not yet taken by the peer, " +
                                       std::to_string(size) + " more would pass the limit of " +
                                       std::to_string(sendLimit_));
  lastError_ = error;
  asio::post(io_, WhileCurrent([this, error = std::move(error)] {
    if (events_) events_->OnError(error);
  }));
}

char* AsioSocket::ArrivalRoom(std::size_t size) {
  if (inbox_.size() - inboxSize_ < size) inbox_.resize(inboxSize_ + size);
  return inbox_.data() + inboxSize_;
}

bool AsioSocket::StoreArrival(std::size_t size) {
  inboxSize_ += size;
  return inboxSize_ >= kInboxLimit;
}

void AsioSocket::ReleaseRoom() {
  // Only what has not been taken stays; the caller's string, swapped back at
  // the next GetData, goes the same way at a later quiet read.
  if (inbox_.capacity() <= kPlainReadChunk / 4 || inboxSize_ > kPlainReadChunk / 4) return;
  std::string kept(inbox_.data(), inboxSize_);
  inbox_.swap(kept);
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
  Fail(SystemFailure(error));
}

void AsioSocket::HandleSent(std::uint64_t sent, std::uint64_t remaining) {
  const std::weak_ptr<void> life = life_;
  const std::uint64_t generation = generation_;
  if (events_) events_->OnSendProgress(sent, remaining);
  if (life.expired() || generation != generation_) return;
  // A handler that queued more inside the progress notification has started
  // a new batch; its own completion follows later.
  if (remaining == 0 && connection_ && connection_->Drained() && events_) events_->OnSendComplete();
}

void AsioSocket::HandleWriteError(const std::error_code& error) {
  if (state_ != SocketState::Connected && state_ != SocketState::Closing) return;
  Fail(SystemFailure(error));
}

void AsioSocket::Fail(const SocketError& error) {
  connecting_.reset();
  state_ = SocketState::Error;
  lastError_ = error;
  if (events_) events_->OnError(error);
}

}  // namespace tavlo::platform
