#pragma once
// A platform::Socket over one asio::io_context.
//
// Every notification runs from an io_context handler, never inside the call
// that caused it, so a component is not re-entered from its own SendData or
// Connect. Close() hands the live connection to a detached object that sends
// what is still queued, shuts the connection down and closes it on its own
// (bounded by kLingerTimeout); nothing of that reaches the events again.
//
// With SetTls(true) the connection is TLS over OpenSSL: the handshake runs
// between the TCP connect and OnConnect, under the loop's TlsSettings; a
// closing TLS connection sends its close_notify after the queued data.
//
// The connect, the handshake and the send queue are bounded by SocketLimits
// (read at each Connect and Accept). A send that would pass the queue limit
// is dropped, the connection is cut at once, State() reads Error, and an
// OnError (Errc::SendQueueFull) follows from the loop.
//
// The io_context (and the AsioEventLoop owning it) must outlive the socket.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/connect_chain.hpp"
#include "platform/proxy_tunnel.hpp"
#include "platform/stream_connection.hpp"
#include "tavlo/proxy_settings.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/socket_limits.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::platform {

class AsioSocket final : public Socket, private ConnectionOwner, private ConnectObserver {
 public:
  // How long a closed connection may take to send what was queued and see
  // the peer's end before it is cut.
  static constexpr std::chrono::seconds kLingerTimeout = kConnectionLinger;
  // Reading pauses while this much has arrived and not been taken by
  // GetData, so a peer that sends faster than the host reads is held back by
  // TCP instead of filling memory.
  static constexpr std::size_t kInboxLimit = 4 * 1024 * 1024;
  // The most one read takes in (a busy plain connection's).
  static constexpr std::size_t kReadChunk = kBurstReadChunk;

  // Without settings of its own, TLS verifies against the system's trust
  // store; without limits, the defaults of SocketLimits hold.
  explicit AsioSocket(asio::io_context& io, std::shared_ptr<TlsSettings> tls = nullptr,
                      std::shared_ptr<const SocketLimits> limits = nullptr);
  ~AsioSocket() override;
  AsioSocket(const AsioSocket&) = delete;
  AsioSocket& operator=(const AsioSocket&) = delete;

  void SetEvents(SocketEvents* events) override { events_ = events; }
  void Close() noexcept override;
  std::int16_t State() const override { return state_; }

  void SetRemoteHost(std::string host) override { remoteHost_ = std::move(host); }
  std::string RemoteHost() const override { return remoteHost_; }
  void SetRemotePort(std::int32_t port) override;
  std::int32_t RemotePort() const override { return remotePort_; }
  void SetLocalPort(std::int32_t port) override;
  std::int32_t LocalPort() const override;
  std::string LocalIP() const override;

  // The address Listen binds; "0.0.0.0" unless set ("127.0.0.1", "::").
  void SetListenAddress(std::string address) override { listenAddress_ = std::move(address); }
  const std::string& ListenAddress() const { return listenAddress_; }

  // The proxy each Connect goes through, as the slot holds it at the time
  // (the loop's, for a server socket); none without a slot.
  void SetProxySource(ProxySource source) { proxySource_ = std::move(source); }

  // Limits of this socket alone, from the next Connect or Accept on.
  void SetLimits(const SocketLimits& limits) { limits_ = std::make_shared<const SocketLimits>(limits); }
  const SocketLimits& Limits() const { return *limits_; }

  // Connect, Listen and Accept need a closed socket and throw
  // std::system_error otherwise; Accept also throws for an id that is not
  // waiting (requests live only until their notification returns).
  void Connect() override;
  void SetTls(bool enable) override { useTls_ = enable; }
  bool Tls() const override { return useTls_; }
  bool TlsVerified() const override { return connection_ != nullptr && tlsVerified_; }
  void Listen() override;
  void Accept(std::int32_t requestId) override;

  void GetData(std::string& text) override;
  void GetData(std::vector<std::uint8_t>& bytes) override;

  void SendData(std::string_view text) override;
  void SendData(std::span<const std::uint8_t> bytes) override;
  // Over plain TCP a regular file's range goes out through sendfile, from a
  // duplicate of `fd`; over TLS, or for other descriptors, it is copied.
  void SendFile(int fd, std::uint64_t offset, std::uint64_t length) override;

  SocketError LastError() const override { return lastError_; }
  std::uint64_t BytesUnsent() const override { return connection_ ? connection_->Unsent() : 0; }

 private:
  // ConnectionOwner: the live connection's reports.
  char* ArrivalRoom(std::size_t size) override;
  bool HoldsRoom(std::size_t size) const override { return inbox_.capacity() - inboxSize_ >= size; }
  bool StoreArrival(std::size_t size) override;
  void ReleaseRoom() override;
  void RaiseArrival(std::size_t size) override;
  void HandleReadEnd(const std::error_code& error) override;
  void HandleSent(std::uint64_t sent, std::uint64_t remaining) override;
  void HandleWriteError(const std::error_code& error) override;

  // ConnectObserver: how the connect chain ended.
  void OnConnectStep(std::int16_t state) override { state_ = state; }
  void OnConnected(asio::ip::tcp::socket socket) override;
  void OnConnected(TlsStream stream, std::shared_ptr<TlsSettings> tls) override;
  void OnConnectFailed(const SocketError& error) override { Fail(error); }

  // Wraps a handler so that it runs only while this socket lives and has not
  // been closed since.
  template <class Handler>
  auto WhileCurrent(Handler handler);

  void Fail(const SocketError& error);
  void StartAccept();
  void OnAccepted(const std::error_code& error, asio::ip::tcp::socket peer);
  void Attach(std::shared_ptr<Connection> connection, std::uint16_t localPort);
  void SendQueueFull(std::uint64_t size);
  void RequireConnected() const;
  void RequireClosed(const char* operation) const;
  ConnectionOwner* Owner() { return this; }

  asio::io_context& io_;
  SocketEvents* events_ = nullptr;
  std::int16_t state_ = SocketState::Closed;
  std::string remoteHost_;
  std::int32_t remotePort_ = 0;
  std::int32_t localPort_ = 0;
  std::string listenAddress_ = "0.0.0.0";
  SocketError lastError_;

  // Bumped by every Close: a completion of an earlier generation is stale.
  std::uint64_t generation_ = 0;
  // Expires with the object; handlers check it before touching `this`.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);

  bool useTls_ = false;
  bool tlsVerified_ = false;  // of the live connection
  std::shared_ptr<TlsSettings> tls_;
  std::shared_ptr<const SocketLimits> limits_;
  ProxySource proxySource_;
  std::shared_ptr<ConnectChain> connecting_;
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<Connection> connection_;
  std::uint64_t sendLimit_ = 0;  // of the live connection
  std::int32_t boundPort_ = 0;

  std::map<std::int32_t, asio::ip::tcp::socket> requests_;
  std::int32_t nextRequestId_ = 0;

  // What has arrived and not been taken is inbox_'s first inboxSize_ bytes;
  // the rest of its size is room a busy connection reads into. GetData swaps
  // the strings, and the caller's old one, sized by its last use, becomes the
  // room for the next reads without being filled with zeros first.
  std::string inbox_;
  std::size_t inboxSize_ = 0;
};

}  // namespace tavlo::platform
