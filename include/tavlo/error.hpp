#pragma once
/// \file
/// Why a connection failed, as a code a host can decide on. Every
/// SocketError carries one of these next to its readable text (which stays
/// the text to log and show). The codes compare equal to the nearest
/// std::errc condition where there is one, so
/// `error.code == std::errc::connection_refused` holds as well as
/// `error.code == tavlo::Errc::Refused`.

#include <string>
#include <system_error>

namespace tavlo {

/// Why a connection failed (SocketError::code).
enum class Errc {
  Refused = 1,             ///< nothing listens at that address and port
  HostNotFound,            ///< the name does not resolve (or no name was given)
  TimedOut,                ///< the connect or the TLS handshake took longer than allowed
  Unreachable,             ///< no route to the network or host
  Reset,                   ///< the peer reset the connection or stopped it mid-send
  TlsHandshakeFailed,      ///< TLS failed for a reason other than the certificate
  TlsNotTrusted,           ///< the certificate does not lead to a trusted CA (or is self-signed)
  TlsNameMismatch,         ///< the certificate is good but names another host or address
  TlsCertificateExpired,   ///< the certificate has expired or is not valid yet
  TlsCertificateRejected,  ///< any other certificate problem
  SendQueueFull,           ///< more was queued than the peer took; the connection was closed
  Other,                   ///< anything else: SocketError::number and the text say more
  ProxyRefused,            ///< the proxy would not open a tunnel to the server (its reply says why)
  ProxyAuthFailed,         ///< the proxy wants a login, or refused ours
  ProxyProtocolError,      ///< the proxy's reply was malformed, too long, or cut off
};

/// Tavlo's error category, named "tavlo".
const std::error_category& ErrorCategory() noexcept;

/// An std::error_code of ErrorCategory(), so an Errc converts to one.
inline std::error_code make_error_code(Errc value) noexcept {
  return {static_cast<int>(value), ErrorCategory()};
}

}  // namespace tavlo

/// \cond
template <>
struct std::is_error_code_enum<tavlo::Errc> : std::true_type {};
/// \endcond
