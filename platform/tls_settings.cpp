#include "tavlo/tls_settings.hpp"

#include <stdexcept>
#include <system_error>

#include <asio/ssl/context.hpp>
#include <openssl/ssl.h>

namespace tavlo::platform {

TlsSettings::TlsSettings() = default;
TlsSettings::~TlsSettings() = default;

asio::ssl::context& TlsSettings::Context() {
  if (!context_) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    // SSL 3, TLS 1.0 and 1.1 are broken or deprecated; every IRC network with TLS speaks 1.2.
    ::SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    // A session is never resumed: no ticket is asked for (TLS 1.2) nor kept from the server.
    ::SSL_CTX_set_options(context->native_handle(), SSL_OP_NO_TICKET);
    ::SSL_CTX_set_session_cache_mode(context->native_handle(), SSL_SESS_CACHE_OFF);
    context_ = std::move(context);
  }
  return *context_;
}

asio::ssl::context& TlsSettings::ConnectContext(bool verifying) {
  asio::ssl::context& context = Context();
  // The system's trust store (some hundred certificates, about a MiB parsed)
  // is read when the first connection that verifies needs it, not by a
  // process whose connections never verify.
  if (verifying && !systemTrust_) {
    systemTrust_ = true;
    std::error_code ignored;
    // A machine without a trust store still connects to servers the host trusts explicitly.
    context.set_default_verify_paths(ignored);
  }
  return context;
}

TlsSettings::Fingerprint TlsSettings::ParseFingerprint(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const bool colons = hex.size() == 3 * 32 - 1;
  if (hex.size() != 2 * 32 && !colons)
    throw std::invalid_argument("a SHA-256 fingerprint is 64 hex digits, with or without colons between pairs");
  Fingerprint fingerprint{};
  const std::size_t step = colons ? 3 : 2;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    const std::size_t at = i * step;
    const int high = digit(hex[at]);
    const int low = digit(hex[at + 1]);
    if (high < 0 || low < 0 || (colons && i + 1 < fingerprint.size() && hex[at + 2] != ':'))
      throw std::invalid_argument("a SHA-256 fingerprint is 64 hex digits, with or without colons between pairs");
    fingerprint[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return fingerprint;
}

void TlsSettings::AddPinnedFingerprint(std::string_view hex) { pinned_.push_back(ParseFingerprint(hex)); }

void TlsSettings::AddTrustedCertificates(const std::string& pemFile) {
  std::error_code error;
  Context().load_verify_file(pemFile, error);
  if (error) throw std::system_error(error, "cannot trust the certificates in " + pemFile);
}

void TlsSettings::SetClientCertificate(const std::string& certificateFile, const std::string& keyFile) {
  asio::ssl::context& context = Context();
  // No passphrase prompt on the terminal: a bot runs unattended.
  context.set_password_callback([](std::size_t, asio::ssl::context::password_purpose) { return std::string(); });
  std::error_code error;
  context.use_certificate_chain_file(certificateFile, error);
  if (error) throw std::system_error(error, "cannot use the client certificate in " + certificateFile);
  context.use_private_key_file(keyFile, asio::ssl::context::pem, error);
  if (error) throw std::system_error(error, "cannot use the private key in " + keyFile);
  if (::SSL_CTX_check_private_key(context.native_handle()) != 1)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the private key in " + keyFile + " does not belong to the certificate");
}

}  // namespace tavlo::platform
