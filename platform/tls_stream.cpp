#include "platform/tls_stream.hpp"

#include <cerrno>
#include <utility>

#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/socket_errors.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::platform {
namespace {

// What one recv of a busy TLS connection may take in: several records.
constexpr std::size_t kReadAhead = 64 * 1024;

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

// Where a session finds the settings its verification reads the pins from.
int SettingsIndex() {
  static const int index = ::SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsPinned(X509* certificate, const TlsSettings& settings) {
  if (!certificate || settings.PinnedFingerprints().empty()) return false;
  TlsSettings::Fingerprint fingerprint{};
  unsigned size = 0;
  if (::X509_digest(certificate, ::EVP_sha256(), fingerprint.data(), &size) != 1 || size != fingerprint.size())
    return false;
  for (const TlsSettings::Fingerprint& pinned : settings.PinnedFingerprints())
    if (pinned == fingerprint) return true;
  return false;
}

// Called for each step of the chain's verification: a failure anywhere is
// forgiven when the server's own certificate is pinned.
int VerifyOrPinned(int verified, X509_STORE_CTX* store) {
  if (verified == 1) return 1;
  auto* ssl = static_cast<SSL*>(::X509_STORE_CTX_get_ex_data(store, ::SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* settings = ssl ? static_cast<const TlsSettings*>(::SSL_get_ex_data(ssl, SettingsIndex())) : nullptr;
  if (!settings || !IsPinned(::X509_STORE_CTX_get0_cert(store), *settings)) return 0;
  ::X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX* context) : socket_(std::move(socket)) {
  ssl_ = ::SSL_new(context);
  if (!ssl_) throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "TLS session");
  // Partial writes: a write reports each record it sent, so the queue moves
  // on; buffers are let go whenever no record is under way.
  ::SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // Reading ahead takes what the kernel has in one recv (several records)
  // instead of a header and a body per record.
  ::SSL_set_read_ahead(ssl_, 1);
  ::SSL_set_default_read_buffer_len(ssl_, kReadAhead);
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
  if (::SSL_set_fd(ssl_, socket_.native_handle()) != 1) {
    ::SSL_free(ssl_);
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "TLS session");
  }
  ::SSL_set_connect_state(ssl_);
}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : socket_(std::move(other.socket_)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      failed_(other.failed_),
      shutDown_(other.shutDown_) {}

TlsStream::~TlsStream() {
  if (ssl_) ::SSL_free(ssl_);
}

TlsStream::Step TlsStream::Outcome(int result) {
  const int code = ::SSL_get_error(ssl_, result);
  Step step;
  switch (code) {
    case SSL_ERROR_WANT_READ:
      step.wait = Wait::Readable;
      return step;
    case SSL_ERROR_WANT_WRITE:
      step.wait = Wait::Writable;
      return step;
    case SSL_ERROR_ZERO_RETURN:
      step.error = asio::error::eof;
      return step;
    default:
      break;
  }
  failed_ = true;
  const unsigned long queued = ::ERR_get_error();
  ::ERR_clear_error();
  if (code == SSL_ERROR_SYSCALL && queued == 0) {
    // No error of OpenSSL's: the system's, or the peer gone without a word.
    const int number = errno;
    if (number != 0 && number != EAGAIN)
      step.error = std::error_code(number, asio::error::get_system_category());
    else
      step.error = asio::ssl::error::stream_truncated;
    return step;
  }
  if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    step.error = asio::ssl::error::stream_truncated;
    return step;
  }
  step.error = std::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
  return step;
}

TlsStream::Step TlsStream::Handshake() {
  ::ERR_clear_error();
  errno = 0;
  const int result = ::SSL_do_handshake(ssl_);
  return result == 1 ? Step{} : Outcome(result);
}

TlsStream::Step TlsStream::Read(char* data, std::size_t size) {
  Step step;
  while (step.size < size) {
    ::ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int result = ::SSL_read_ex(ssl_, data + step.size, size - step.size, &got);
    if (result == 1) {
      step.size += got;
      continue;
    }
    Step last = Outcome(result);
    // Nothing is under way now (SSL_free_buffers checks): the buffers go.
    if (last.wait == Wait::Readable) ::SSL_free_buffers(ssl_);
    // What was read goes first; an end or error comes again at the next read.
    if (step.size == 0) return last;
    if (last.wait != Wait::None) step.wait = last.wait;
    break;
  }
  return step;
}

TlsStream::Step TlsStream::Write(const char* data, std::size_t size) {
  ::ERR_clear_error();
  errno = 0;
  std::size_t written = 0;
  const int result = ::SSL_write_ex(ssl_, data, size, &written);
  if (result == 1) return Step{written, Wait::None, {}};
  return Outcome(result);
}

TlsStream::Step TlsStream::Shutdown() {
  if (failed_ || shutDown_) return {};
  ::ERR_clear_error();
  errno = 0;
  const int result = ::SSL_shutdown(ssl_);
  if (result >= 0) {
    // 0: ours is sent, the peer's not yet read (reading goes on elsewhere).
    shutDown_ = true;
    return {};
  }
  Step step = Outcome(result);
  if (step.wait == Wait::None) shutDown_ = true;
  return step;
}

std::string PrepareTls(TlsStream& stream, const std::string& host, const TlsSettings& settings) {
  SSL* ssl = stream.native_handle();
  std::error_code error;
  const asio::ip::address literal = asio::ip::make_address(host, error);
  const bool isAddress = !error;
  // SNI carries host names only, never address literals.
  if (!isAddress && !host.empty() && ::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return "cannot name the server " + host;
  if (!settings.Verification()) {
    ::SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  if (!settings.PinnedFingerprints().empty()) {
    if (SettingsIndex() < 0 || ::SSL_set_ex_data(ssl, SettingsIndex(), const_cast<TlsSettings*>(&settings)) != 1)
      return "cannot check pinned certificates";
    ::SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyOrPinned);
  } else {
    ::SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  }
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  if (isAddress) {
    if (::X509_VERIFY_PARAM_set1_ip_asc(param, literal.to_string().c_str()) != 1) return "bad address " + host;
  } else {
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (::SSL_set1_host(ssl, host.c_str()) != 1) return "bad host name " + host;
  }
  return {};
}

bool CertificateChecked(TlsStream& stream) {
  // Under SSL_VERIFY_PEER a handshake that got through had its certificate
  // verified or pinned (VerifyOrPinned); without it, anything passes.
  return ::SSL_get_verify_mode(stream.native_handle()) != SSL_VERIFY_NONE;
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
