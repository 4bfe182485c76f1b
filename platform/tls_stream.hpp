#pragma once
// The TLS side of a connection: naming the server and what its certificate
// must show before the handshake, and saying why a handshake failed.

#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "tavlo/socket.hpp"

namespace tavlo::platform {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Names the server (SNI) and sets what its certificate must show. OpenSSL
// checks the name itself, as part of the chain verification, so a mismatch
// fails the handshake with a verify result that says why. Returns a problem,
// or empty.
std::string PrepareTls(TlsStream& stream, const std::string& host, bool verify);

// "TLS handshake failed: certificate verify failed: hostname mismatch"
// rather than OpenSSL's bare reason, with the code the verify result means.
SocketError HandshakeFailure(TlsStream& stream, const std::error_code& error);

}  // namespace tavlo::platform
