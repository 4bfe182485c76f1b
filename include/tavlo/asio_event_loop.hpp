#pragma once
/// \file
/// The real platform: sockets, pump and event loop over one asio::io_context.
/// Everything runs on the thread that calls Run/RunFor/Pump.

#include <chrono>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "tavlo/proxy_settings.hpp"
#include "tavlo/services.hpp"
#include "tavlo/socket_limits.hpp"
#include "tavlo/time_zone.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::platform {

/// The event loop and the real sockets and timers of the components, on one
/// asio::io_context run by the host's thread.
class AsioEventLoop final : public Services {
 public:
  AsioEventLoop();  ///< the machine's zone
  /// Times in events (FormatUnixTime) in `zone`.
  explicit AsioEventLoop(std::unique_ptr<TimeZone> zone);
  ~AsioEventLoop() override;
  AsioEventLoop(const AsioEventLoop&) = delete;
  AsioEventLoop& operator=(const AsioEventLoop&) = delete;

  /// A TCP socket (TLS when its port is written "+6697") on this loop.
  std::unique_ptr<Socket> CreateSocket() override;
  /// A socket for an IRC server connection: as CreateSocket, through the
  /// proxy when one is set (SetProxy).
  std::unique_ptr<Socket> CreateServerSocket() override;
  /// A one-shot timer on this loop.
  std::unique_ptr<Timer> CreateTimer() override;
  /// Runs every handler that is ready now, then returns.
  void Pump() override;
  /// The zone of times in events, and a new one.
  const TimeZone& Zone() const override { return *zone_; }
  /// Replaces the zone of times in events.
  void SetZone(std::unique_ptr<TimeZone> zone) { zone_ = std::move(zone); }

  /// Runs until Stop() is called.
  void Run();
  /// Runs for at most `duration`, or until Stop(); returns false once stopped.
  bool RunFor(std::chrono::milliseconds duration);
  /// Makes Run/RunFor return; a later Run starts again.
  void Stop();

  /// For hosts that add their own timers, signals or sockets to the loop.
  asio::io_context& Context() { return io_; }

  /// TLS of every socket this loop creates. Certificates are verified, with
  /// the host name, against the system's trust store unless turned off here;
  /// turn it off only for a server whose certificate cannot be checked (a
  /// self-signed test server). Read at each Connect.
  void SetTlsVerification(bool verify) { tls_->SetVerification(verify); }
  /// Whether server certificates are verified (true unless turned off).
  bool TlsVerification() const { return tls_->Verification(); }
  /// Trusts the CA certificates of a PEM file besides the system's (a private
  /// network's CA); throws std::system_error when it cannot be read.
  void AddTrustedCertificates(const std::string& pemFile) { tls_->AddTrustedCertificates(pemFile); }
  /// The client certificate (PEM) and its key presented in the TLS handshake
  /// (SASL EXTERNAL, CertFP); throws std::system_error when they cannot be read.
  void SetClientCertificate(const std::string& certificateFile, const std::string& keyFile) {
    tls_->SetClientCertificate(certificateFile, keyFile);
  }
  /// All TLS settings of this loop's sockets.
  TlsSettings& Tls() { return *tls_; }

  /// Connect and handshake timeouts and the send-queue limit of every socket
  /// this loop creates (see SocketLimits for the defaults). Read at each
  /// Connect and Accept: a connection keeps the limits it started with.
  void SetSocketLimits(const SocketLimits& limits) { *limits_ = limits; }
  /// The limits new sockets start with.
  const SocketLimits& Limits() const { return *limits_; }

  /// Sends the IRC server connections of this loop's components through a
  /// proxy (see <tavlo/proxy_settings.hpp>): SOCKS5 or an HTTP proxy's
  /// CONNECT, TLS to the server through either. Settings of kind None turn
  /// the proxy off. Read at each Connect: a connection under way keeps the
  /// proxy it started with. DCC connections and listeners never use it.
  /// Throws std::invalid_argument, and keeps the proxy it had, for settings
  /// that CheckProxySettings refuses.
  void SetProxy(ProxySettings proxy);
  /// The proxy server connections go through (kind None: none). The password
  /// is readable here as it is in the settings given to SetProxy.
  const ProxySettings& Proxy() const { return **proxy_; }

 private:
  asio::io_context io_;
  std::unique_ptr<TimeZone> zone_;
  /// Shared with the connections, which may outlive a socket while they close.
  std::shared_ptr<TlsSettings> tls_ = std::make_shared<TlsSettings>();
  std::shared_ptr<SocketLimits> limits_ = std::make_shared<SocketLimits>();
  /// The slot the server sockets read at each Connect.
  std::shared_ptr<std::shared_ptr<const ProxySettings>> proxy_ =
      std::make_shared<std::shared_ptr<const ProxySettings>>(std::make_shared<const ProxySettings>());
  struct Guard;
  std::unique_ptr<Guard> guard_;  ///< keeps Run() alive while nothing is pending
  bool stopped_ = false;
};

}  // namespace tavlo::platform
