#pragma once
// One Connect of an AsioSocket: resolve the name, connect over TCP, through
// a proxy open the tunnel to the server, and for TLS run the handshake, each
// as a step of its own. The connect step (the name included), the tunnel and
// the handshake each run under a deadline of their own. With a proxy, the
// name resolved and connected to is the proxy's; the server's name goes to
// the proxy and is the one the certificate must show.
//
// The socket that started the chain hears of its end once, through
// ConnectObserver, and never after Cancel: every step checks that in one
// place before it touches anything, so a completion that arrives after
// Close or after the socket is gone does nothing.

#include <chrono>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "platform/proxy_tunnel.hpp"
#include "platform/tls_stream.hpp"
#include "tavlo/proxy_settings.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::platform {

class ConnectObserver {
 public:
  virtual void OnConnectStep(std::int16_t state) = 0;  // SocketState::Connecting once the name resolved
  virtual void OnConnected(asio::ip::tcp::socket socket) = 0;
  virtual void OnConnected(TlsStream stream, std::shared_ptr<TlsSettings> tls) = 0;
  virtual void OnConnectFailed(const SocketError& error) = 0;

 protected:
  ~ConnectObserver() = default;
};

struct ConnectTarget {
  std::string host;
  std::int32_t port = 0;
  std::shared_ptr<TlsSettings> tls;  // null: plain TCP
  std::shared_ptr<const ProxySettings> proxy;  // null (or kind None): straight to the host
  std::chrono::milliseconds connectTimeout{0};    // 0: no deadline; through a proxy, for the tunnel too
  std::chrono::milliseconds handshakeTimeout{0};  // 0: no deadline
};

class ConnectChain final : public std::enable_shared_from_this<ConnectChain> {
 public:
  ConnectChain(asio::io_context& io, ConnectTarget target, ConnectObserver* observer);
  ConnectChain(const ConnectChain&) = delete;
  ConnectChain& operator=(const ConnectChain&) = delete;

  void Start();
  // Stops every step; the observer hears nothing more.
  void Cancel() noexcept;

 private:
  // Wraps a step so that it runs only while the chain is current.
  template <class... Args>
  auto Step(void (ConnectChain::*step)(Args...));

  void Resolved(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
  void TcpConnected(const std::error_code& error, const asio::ip::tcp::endpoint& endpoint);
  void Tunnelled(const std::optional<SocketError>& failure);
  void HandshakeStep(const std::error_code& waitError);
  void Handshaken(const std::error_code& error);
  void NoHostName();
  void SetupFailed();
  void DeadlinePassed(const std::error_code& error);

  bool ThroughProxy() const { return target_.proxy && target_.proxy->kind != ProxyKind::None; }
  void StartTunnel();
  void ServerReached();  // connected to the server, or tunnelled to it
  void StartHandshake();
  void ArmDeadline(std::chrono::milliseconds timeout, std::string failure);
  void Fail(const SocketError& error);
  ConnectObserver* Finish() noexcept;  // the observer, told of nothing more after this

  asio::io_context& io_;
  ConnectTarget target_;
  ConnectObserver* observer_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<TlsStream> stream_;
  asio::steady_timer deadline_;
  std::string deadlineFailure_;  // what a passed deadline reports
  std::string setupProblem_;
};

}  // namespace tavlo::platform
