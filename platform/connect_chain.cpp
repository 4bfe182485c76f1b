#include "platform/connect_chain.hpp"

#include <utility>

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/ssl/context.hpp>

#include "platform/socket_errors.hpp"

namespace tavlo::platform {

using asio::ip::tcp;

ConnectChain::ConnectChain(asio::io_context& io, ConnectTarget target, ConnectObserver* observer)
    : io_(io), target_(std::move(target)), observer_(observer), resolver_(io), socket_(io), deadline_(io) {}

template <class... Args>
auto ConnectChain::Step(void (ConnectChain::*step)(Args...)) {
  return [self = shared_from_this(), step](Args... args) {
    if (self->observer_) ((*self).*step)(std::forward<Args>(args)...);
  };
}

void ConnectChain::Start() {
  if (target_.host.empty()) {
    // getaddrinfo would take an empty name for the local machine.
    asio::post(io_, Step(&ConnectChain::NoHostName));
    return;
  }
  if (ThroughProxy()) {
    // The proxy resolves the server's name; only its own is looked up here.
    if (std::optional<SocketError> bad = CheckTunnelHost(target_.host)) {
      asio::post(io_, [self = shared_from_this(), bad = std::move(*bad)] {
        if (self->observer_) self->Fail(bad);
      });
      return;
    }
    const ProxySettings& proxy = *target_.proxy;
    ArmDeadline(target_.connectTimeout, "Connect timed out: no connection to the " + ProxyName(proxy) + " after " +
                                            DurationText(target_.connectTimeout));
    resolver_.async_resolve(proxy.host, std::to_string(proxy.port), tcp::resolver::numeric_service,
                            Step(&ConnectChain::Resolved));
    return;
  }
  ArmDeadline(target_.connectTimeout, "Connect timed out: no connection to " + target_.host + " port " +
                                          std::to_string(target_.port) + " after " +
                                          DurationText(target_.connectTimeout));
  resolver_.async_resolve(target_.host, std::to_string(target_.port), tcp::resolver::numeric_service,
                          Step(&ConnectChain::Resolved));
}

void ConnectChain::Cancel() noexcept { Finish(); }

void ConnectChain::NoHostName() { Fail(Failure(Errc::HostNotFound, "Host not found: (no host name)")); }

void ConnectChain::Resolved(const std::error_code& error, tcp::resolver::results_type results) {
  if (error || results.empty()) {
    std::string description = "Host not found: " + (ThroughProxy() ? target_.proxy->host + " (the proxy)" : target_.host);
    if (error && error != asio::error::host_not_found) description += " (" + error.message() + ")";
    Fail(Failure(Errc::HostNotFound, std::move(description)));
    return;
  }
  observer_->OnConnectStep(SocketState::Connecting);
  if (!observer_) return;
  asio::async_connect(socket_, results, Step(&ConnectChain::TcpConnected));
}

void ConnectChain::TcpConnected(const std::error_code& error, const tcp::endpoint&) {
  if (error) {
    SocketError failure = SystemFailure(error);
    if (ThroughProxy()) failure.description = "The " + ProxyName(*target_.proxy) + ": " + failure.description;
    Fail(failure);
    return;
  }
  std::error_code ignored;
  // Lines are gathered before each write already; waiting for more only adds latency.
  socket_.set_option(tcp::no_delay(true), ignored);
  if (ThroughProxy()) {
    StartTunnel();
    return;
  }
  ServerReached();
}

void ConnectChain::StartTunnel() {
  ArmDeadline(target_.connectTimeout, "Proxy timed out: the " + ProxyName(*target_.proxy) +
                                          " opened no tunnel to " + target_.host + " port " +
                                          std::to_string(target_.port) + " after " +
                                          DurationText(target_.connectTimeout));
  OpenTunnel(socket_, *target_.proxy, TunnelTarget{target_.host, static_cast<std::uint16_t>(target_.port)},
             Step(&ConnectChain::Tunnelled));
}

void ConnectChain::Tunnelled(const std::optional<SocketError>& failure) {
  if (failure) {
    Fail(*failure);
    return;
  }
  ServerReached();
}

void ConnectChain::ServerReached() {
  if (target_.tls) {
    StartHandshake();
    return;
  }
  tcp::socket connected = std::move(socket_);
  Finish()->OnConnected(std::move(connected));
}

void ConnectChain::StartHandshake() {
  try {
    SSL_CTX* context = target_.tls->ConnectContext(target_.tls->Verification()).native_handle();
    stream_ = std::make_unique<TlsStream>(std::move(socket_), context);
    setupProblem_ = PrepareTls(*stream_, target_.host, *target_.tls);
  } catch (const std::system_error& error) {
    setupProblem_ = error.what();
  }
  if (!setupProblem_.empty()) {
    asio::post(io_, Step(&ConnectChain::SetupFailed));
    return;
  }
  ArmDeadline(target_.handshakeTimeout,
              "TLS handshake failed: timed out after " + DurationText(target_.handshakeTimeout));
  // The first step runs from the loop, as every later one does.
  asio::post(io_, [self = shared_from_this()] {
    if (self->observer_) self->HandshakeStep({});
  });
}

// One step of the handshake, then a wait for what it needs next.
void ConnectChain::HandshakeStep(const std::error_code& waitError) {
  if (waitError) {
    Handshaken(waitError);
    return;
  }
  const TlsStream::Step step = stream_->Handshake();
  if (step.wait == TlsStream::Wait::None) {
    Handshaken(step.error);
    return;
  }
  stream_->next_layer().async_wait(
      step.wait == TlsStream::Wait::Readable ? tcp::socket::wait_read : tcp::socket::wait_write,
      Step(&ConnectChain::HandshakeStep));
}

void ConnectChain::SetupFailed() { Fail(Failure(Errc::TlsHandshakeFailed, "TLS setup failed: " + setupProblem_)); }

void ConnectChain::Handshaken(const std::error_code& error) {
  if (error) {
    Fail(HandshakeFailure(*stream_, error));
    return;
  }
  TlsStream connected = std::move(*stream_);
  stream_.reset();
  std::shared_ptr<TlsSettings> tls = target_.tls;
  Finish()->OnConnected(std::move(connected), std::move(tls));
}

void ConnectChain::ArmDeadline(std::chrono::milliseconds timeout, std::string failure) {
  deadlineFailure_ = std::move(failure);
  if (timeout.count() <= 0) {
    deadline_.cancel();
    return;
  }
  // Re-arming cancels the earlier wait; a wait that had already fired is
  // told apart by its expiry, which no longer matches.
  deadline_.expires_after(timeout);
  deadline_.async_wait(Step(&ConnectChain::DeadlinePassed));
}

void ConnectChain::DeadlinePassed(const std::error_code& error) {
  if (error || deadline_.expiry() > asio::steady_timer::clock_type::now()) return;
  Fail(Failure(Errc::TimedOut, deadlineFailure_));
}

void ConnectChain::Fail(const SocketError& error) { Finish()->OnConnectFailed(error); }

ConnectObserver* ConnectChain::Finish() noexcept {
  ConnectObserver* observer = std::exchange(observer_, nullptr);
  std::error_code ignored;
  resolver_.cancel();
  if (stream_)
    stream_->next_layer().close(ignored);
  else
    socket_.close(ignored);
  try {
    deadline_.cancel();
  } catch (...) {
  }
  return observer;
}

}  // namespace tavlo::platform
