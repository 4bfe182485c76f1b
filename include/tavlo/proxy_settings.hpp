#pragma once
/// \file
/// A proxy that the server connections of an event loop go through: SOCKS5
/// (RFC 1928, with the user name and password login of RFC 1929) or an HTTP
/// proxy's CONNECT tunnel (RFC 9110), set with AsioEventLoop::SetProxy.
///
/// The socket connects to the proxy, asks it for a tunnel to the server's
/// host and port, and only then starts TLS when the port asks for it: the
/// handshake runs with the server through the tunnel, and the certificate is
/// checked against the server's name, never the proxy's. Host names are
/// resolved by the proxy (SOCKS5 sends the name itself), so a bot behind a
/// proxy needs no name service of its own for the server. Any refusal of the
/// proxy, a reply that breaks its protocol or does not come in time ends the
/// connect with an OnError whose code says which (Errc::ProxyRefused,
/// ProxyAuthFailed, ProxyProtocolError, TimedOut, ...), as a failed TCP
/// connect does.

#include <cstdint>
#include <string>

#include "tavlo/secret.hpp"

namespace tavlo::platform {

/// Which protocol the proxy speaks.
enum class ProxyKind {
  None,         ///< no proxy: connect to the server itself
  Socks5,       ///< SOCKS version 5
  HttpConnect,  ///< an HTTP proxy's CONNECT method
};

/// Where the proxy is and how to log in to it. Move-only (the password is a
/// Secret).
struct ProxySettings {
  ProxyKind kind = ProxyKind::None;  ///< the protocol; None turns the proxy off
  std::string host;                  ///< the proxy's host name or address
  std::uint16_t port = 0;            ///< the proxy's port (1080 and 3128 are usual)
  /// The user name to log in with; empty: no login. SOCKS5 takes 1 to 255
  /// bytes; for HTTP (Basic authentication) it may not hold a colon.
  std::string user;
  /// The password that goes with `user` (at most 255 bytes for SOCKS5).
  /// Never logged; wiped when the settings go.
  Secret password;
};

/// Throws std::invalid_argument naming the problem when `settings` cannot
/// be used: no host or port for a proxy kind other than None, a host that
/// holds a blank or control character, a user or password too long or
/// holding a character the protocol cannot carry (CR, LF, NUL; a colon in an
/// HTTP user name), a password without a user.
void CheckProxySettings(const ProxySettings& settings);

}  // namespace tavlo::platform
