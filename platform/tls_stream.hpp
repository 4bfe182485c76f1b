#pragma once
// The TLS side of a connection: OpenSSL reading and writing the TCP socket
// itself, non-blocking, one step at a time. OpenSSL's record buffers are the
// only ones (taken while a record is under way and let go when it is done),
// so an idle TLS connection holds no buffer, and a record is decrypted in
// OpenSSL's buffer and copied once, into the memory the caller names.
//
// Also: naming the server and what its certificate must show before the
// handshake, and saying why a handshake failed.

#include <cstddef>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "tavlo/socket.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace tavlo::platform {

class TlsSettings;

class TlsStream {
 public:
  // What a step waits for before it can go on.
  enum class Wait { None, Readable, Writable };
  struct Step {
    std::size_t size = 0;  // bytes read or written
    Wait wait = Wait::None;
    std::error_code error;  // eof: the peer's close_notify; asio::ssl::error::stream_truncated: a bare close
  };

  // A client session over `socket` (connected, made non-blocking here).
  // Throws std::system_error when OpenSSL cannot make one.
  TlsStream(asio::ip::tcp::socket socket, ssl_ctx_st* context);
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&&) = delete;
  ~TlsStream();

  asio::ip::tcp::socket& next_layer() { return socket_; }
  const asio::ip::tcp::socket& next_layer() const { return socket_; }
  ssl_st* native_handle() { return ssl_; }

  Step Handshake();
  // Decrypted bytes into `data`, as many records as fit or are there. A
  // read that has taken everything the socket had lets OpenSSL's record
  // buffers go (it would keep the read buffer past the last read).
  Step Read(char* data, std::size_t size);
  Step Write(const char* data, std::size_t size);
  // Sends our close_notify (once; later calls do nothing). Not after a
  // failure, when OpenSSL must not send anything more.
  Step Shutdown();

 private:
  Step Outcome(int result);

  asio::ip::tcp::socket socket_;
  ssl_st* ssl_ = nullptr;
  bool failed_ = false;
  bool shutDown_ = false;
};

// Names the server (SNI) and sets what its certificate must show. OpenSSL
// checks the name itself, as part of the chain verification, so a mismatch
// fails the handshake with a verify result that says why. A certificate the
// settings pin passes whatever the chain and the name. The settings must
// outlive the handshake (the connect chain holds them). Returns a problem,
// or empty.
std::string PrepareTls(TlsStream& stream, const std::string& host, const TlsSettings& settings);

// After a good handshake: whether it checked the server's certificate (the
// chain and the name, or a pin) rather than taking any.
bool CertificateChecked(TlsStream& stream);

// "TLS handshake failed: certificate verify failed: hostname mismatch"
// rather than OpenSSL's bare reason, with the code the verify result means.
SocketError HandshakeFailure(TlsStream& stream, const std::error_code& error);

}  // namespace tavlo::platform
