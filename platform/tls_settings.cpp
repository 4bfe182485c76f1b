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

}  // namespace tavlo::platform
