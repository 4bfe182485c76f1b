#pragma once
// OpenSSL for the TLS rows of the comparison: a throwaway self-signed
// certificate for the servers (made in memory at start, P-256, one day),
// and plain non-blocking reads and writes that say "try again" the way
// recv and send do (-1 with errno EAGAIN).

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <sys/types.h>

#include "net_util.hpp"

namespace tavlo::bench {

inline SSL_CTX* ServerContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) Die("TLS key");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (X509_sign(cert, key, EVP_sha256()) == 0) Die("TLS certificate");
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
    Die("TLS context");
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

// A session on a connected descriptor; the descriptor stays the caller's.
inline SSL* Session(SSL_CTX* context, int fd, bool server) {
  SSL* ssl = SSL_new(context);
  if (!ssl || SSL_set_fd(ssl, fd) != 1) Die("TLS session");
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (server)
    SSL_set_accept_state(ssl);
  else
    SSL_set_connect_state(ssl);
  return ssl;
}

// 1: done; -1 with errno EAGAIN: not yet; 0: failed.
inline int TlsResult(SSL* ssl, int result) {
  const int code = SSL_get_error(ssl, result);
  ERR_clear_error();
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    errno = EAGAIN;
    return -1;
  }
  errno = EPIPE;
  return 0;
}

// Like recv: bytes, 0 at the end, -1 with EAGAIN while the handshake or a
// record is still under way.
inline ssize_t TlsRecv(SSL* ssl, char* data, std::size_t size) {
  if (!SSL_is_init_finished(ssl)) {
    const int done = SSL_do_handshake(ssl);
    if (done != 1) return TlsResult(ssl, done) < 0 ? -1 : 0;
  }
  std::size_t got = 0;
  const int result = SSL_read_ex(ssl, data, size, &got);
  if (result == 1) return static_cast<ssize_t>(got);
  return TlsResult(ssl, result) < 0 ? -1 : 0;
}

// Like send: bytes taken, or -1 with errno EAGAIN (not yet) or EPIPE.
inline ssize_t TlsSend(SSL* ssl, const char* data, std::size_t size) {
  if (!SSL_is_init_finished(ssl)) {
    const int done = SSL_do_handshake(ssl);
    if (done != 1) {
      TlsResult(ssl, done);
      return -1;
    }
  }
  std::size_t written = 0;
  const int result = SSL_write_ex(ssl, data, size, &written);
  if (result == 1) return static_cast<ssize_t>(written);
  TlsResult(ssl, result);
  return -1;
}

}  // namespace tavlo::bench
