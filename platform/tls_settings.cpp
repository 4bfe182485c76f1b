#include "tavlo/tls_settings.hpp"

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
    std::error_code ignored;
    // A machine without a trust store still connects to servers the host trusts explicitly.
    context->set_default_verify_paths(ignored);
    context_ = std::move(context);
  }
  return *context_;
}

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
