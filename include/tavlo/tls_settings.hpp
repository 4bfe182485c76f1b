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
/// connection encrypted but not authenticated. A host that knows the
/// server's certificate pins it (AddPinnedFingerprint): a certificate with
/// that SHA-256 fingerprint is trusted whatever its CA or names, as a
/// self-signed server's is.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

  /// A SHA-256 fingerprint: 32 bytes, of the certificate's DER encoding.
  using Fingerprint = std::array<unsigned char, 32>;

  /// Trusts a server certificate whose SHA-256 fingerprint (of its DER
  /// encoding, as `openssl x509 -noout -fingerprint -sha256` prints it) is
  /// `hex`, whatever its CA and the names in it. Other certificates are
  /// still verified as usual. 64 hex digits in any case, with or without a
  /// colon between each pair; anything else throws std::invalid_argument and
  /// pins nothing. Read at each handshake.
  void AddPinnedFingerprint(std::string_view hex);
  /// The pinned fingerprints, in the order added.
  const std::vector<Fingerprint>& PinnedFingerprints() const { return pinned_; }
  /// A fingerprint written as AddPinnedFingerprint takes it. Throws
  /// std::invalid_argument when `hex` is not one.
  static Fingerprint ParseFingerprint(std::string_view hex);

  /// The certificate (PEM, its chain after it) and private key this side
  /// shows a server that asks, as SASL EXTERNAL logs in with. Both may be one
  /// file. Throws std::system_error when either cannot be read or the key
  /// does not belong to the certificate. An encrypted key is refused rather
  /// than asked for.
  void SetClientCertificate(const std::string& certificateFile, const std::string& keyFile);

  /// The OpenSSL context behind every TLS connection, for hosts that need more
  /// (a client certificate, a cipher list). Made on first use: TLS 1.2 at
  /// least, no session resumption. The system's trust store is added by the
  /// first connection that verifies (ConnectContext).
  asio::ssl::context& Context();
  /// The context a connection starts its handshake with: Context(), with the
  /// system's trust store read in once `verifying` is true the first time.
  asio::ssl::context& ConnectContext(bool verifying);

 private:
  bool verify_ = true;
  std::vector<Fingerprint> pinned_;
  std::unique_ptr<asio::ssl::context> context_;
  bool systemTrust_ = false;  // the system's trust store is in context_
};

}  // namespace tavlo::platform
