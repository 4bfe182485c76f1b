#pragma once
/// \file
/// What the TLS connections of one event loop trust and check.
///
/// Certificates are verified against the system's trust store, and the name a
/// socket connects to (its RemoteHost) must be the certificate's: a host name
/// against its DNS names, an address literal against its IP addresses. A host
/// adds trust anchors of its own (a private CA) with AddTrustedCertificates;
/// it may turn verification off only by saying so, for a server whose
/// certificate cannot be checked (a self-signed test server), which leaves the
/// connection encrypted but not authenticated.

#include <memory>
#include <string>

namespace asio::ssl {
class context;
}

namespace tavlo::platform {

/// The TLS settings every socket of an AsioEventLoop connects with.
class TlsSettings {
 public:
  TlsSettings();
  ~TlsSettings();
  TlsSettings(const TlsSettings&) = delete;
  TlsSettings& operator=(const TlsSettings&) = delete;

  /// On unless turned off. Read at each Connect: a connection keeps the
  /// setting it started with.
  void SetVerification(bool verify) { verify_ = verify; }
  /// Whether server certificates are verified.
  bool Verification() const { return verify_; }

  /// Trusts the CA certificates of a PEM file besides the system's. Throws
  /// std::system_error when the file cannot be read or holds no certificate.
  void AddTrustedCertificates(const std::string& pemFile);

  /// The certificate (PEM, its chain after it) and private key this side
  /// shows a server that asks, as SASL EXTERNAL logs in with. Both may be one
  /// file. Throws std::system_error when either cannot be read or the key
  /// does not belong to the certificate. An encrypted key is refused rather
  /// than asked for.
  void SetClientCertificate(const std::string& certificateFile, const std::string& keyFile);

  /// The OpenSSL context behind every TLS connection, for hosts that need more
  /// (a client certificate, a cipher list). Made on first use: the system's
  /// trust store, TLS 1.2 at least.
  asio::ssl::context& Context();

 private:
  bool verify_ = true;
  std::unique_ptr<asio::ssl::context> context_;
};

}  // namespace tavlo::platform
