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

#include "tavlo/socket.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::platform {

class AsioSocket final : public Socket {
 public:
  // How long a closed connection may take to send what was queued and see
  // the peer's end before it is cut.
  static constexpr std::chrono::seconds kLingerTimeout{10};
  // Reading pauses while this much has arrived and not been taken by
  // GetData, so a peer that sends faster than the host reads is held back by
  // TCP instead of filling memory.
  static constexpr std::size_t kInboxLimit = 4 * 1024 * 1024;
  static constexpr std::size_t kReadChunk = 64 * 1024;

  // Without settings of its own, TLS verifies against the system's trust store.
  explicit AsioSocket(asio::io_context& io, std::shared_ptr<TlsSettings> tls = nullptr);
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

  // Connect, Listen and Accept need a closed socket and throw
  // std::system_error otherwise; Accept also throws for an id that is not
  // waiting (requests live only until their notification returns).
  void Connect() override;
  void SetTls(bool enable) override { useTls_ = enable; }
  bool Tls() const override { return useTls_; }
  void Listen() override;
  void Accept(std::int32_t requestId) override;

  void GetData(std::string& text) override;
  void GetData(std::vector<std::uint8_t>& bytes) override;

  void SendData(std::string_view text) override;
  void SendData(std::span<const std::uint8_t> bytes) override;

 private:
  class Connection;
  template <class Stream>
  class StreamConnection;
  using Life = std::weak_ptr<void>;

  // Called by the live connection.
  bool StoreArrival(const char* data, std::size_t size);  // true: pause reading
  void RaiseArrival(std::size_t size);
  void HandleReadEnd(const std::error_code& error);
  void HandleSent(std::uint64_t sent, std::uint64_t remaining);
  void HandleWriteError(const std::error_code& error);

  void Fail(const SocketError& error);
  void StartAccept();
  void OnAccepted(const std::error_code& error, asio::ip::tcp::socket peer);
  void Attach(asio::ip::tcp::socket socket);
  void StartHandshake(std::shared_ptr<asio::ip::tcp::socket> socket);
  void RequireClosed(const char* operation) const;
  Life Token() const { return life_; }

  asio::io_context& io_;
  SocketEvents* events_ = nullptr;
  std::int16_t state_ = SocketState::Closed;
  std::string remoteHost_;
  std::int32_t remotePort_ = 0;
  std::int32_t localPort_ = 0;
  std::string listenAddress_ = "0.0.0.0";

  // Bumped by every Close: a completion of an earlier generation is stale.
  std::uint64_t generation_ = 0;
  // Expires with the object; handlers check it before touching `this`.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);

  std::shared_ptr<asio::ip::tcp::resolver> resolver_;
  std::shared_ptr<asio::ip::tcp::socket> connecting_;
  bool useTls_ = false;
  std::shared_ptr<TlsSettings> tls_;
  // The TCP connection while its TLS handshake runs; closed by Close().
  std::shared_ptr<void> handshaking_;
  asio::ip::tcp::socket* handshakingSocket_ = nullptr;
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<Connection> connection_;
  std::int32_t boundPort_ = 0;

  std::map<std::int32_t, asio::ip::tcp::socket> requests_;
  std::int32_t nextRequestId_ = 0;

  std::string inbox_;
};

}  // namespace tavlo::platform
