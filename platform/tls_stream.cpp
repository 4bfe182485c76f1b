#include "platform/tls_stream.hpp"

#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/socket_errors.hpp"

namespace tavlo::platform {
namespace {

// What a failed verification means to a host: whom to trust, which name to
// use, or the clock.
Errc VerifyCode(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return Errc::TlsNameMismatch;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return Errc::TlsNotTrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Errc::TlsCertificateExpired;
    default:
      return Errc::TlsCertificateRejected;
  }
}

}  // namespace

std::string PrepareTls(TlsStream& stream, const std::string& host, bool verify) {
  SSL* ssl = stream.native_handle();
  std::error_code error;
  const asio::ip::address literal = asio::ip::make_address(host, error);
  const bool isAddress = !error;
  // SNI carries host names only, never address literals.
  if (!isAddress && !host.empty() && ::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return "cannot name the server " + host;
  if (!verify) {
    stream.set_verify_mode(asio::ssl::verify_none);
    return {};
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  if (isAddress) {
    if (::X509_VERIFY_PARAM_set1_ip_asc(param, literal.to_string().c_str()) != 1) return "bad address " + host;
  } else {
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (::SSL_set1_host(ssl, host.c_str()) != 1) return "bad host name " + host;
  }
  return {};
}

SocketError HandshakeFailure(TlsStream& stream, const std::error_code& error) {
  std::string problem;
  if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
    problem = "the server closed the connection";
  else if (error.category() == asio::error::get_ssl_category()) {
    const char* reason = ::ERR_reason_error_string(static_cast<unsigned long>(error.value()));
    problem = reason ? reason : error.message();
  } else {
    problem = Native(error).message();
  }
  Errc code = Errc::TlsHandshakeFailed;
  // Without verification OpenSSL still records what it found; it is no cause then.
  const long verified = ::SSL_get_verify_result(stream.native_handle());
  if (::SSL_get_verify_mode(stream.native_handle()) != SSL_VERIFY_NONE && verified != X509_V_OK) {
    problem += std::string(": ") + ::X509_verify_cert_error_string(verified);
    code = VerifyCode(verified);
  }
  return Failure(code, "TLS handshake failed: " + problem);
}

}  // namespace tavlo::platform
