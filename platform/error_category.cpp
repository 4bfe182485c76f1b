#include "tavlo/error.hpp"

namespace tavlo {
namespace {

class TavloCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tavlo"; }

  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::Refused: return "connection refused";
      case Errc::HostNotFound: return "host not found";
      case Errc::TimedOut: return "timed out";
      case Errc::Unreachable: return "network or host unreachable";
      case Errc::Reset: return "connection reset";
      case Errc::TlsHandshakeFailed: return "TLS handshake failed";
      case Errc::TlsNotTrusted: return "TLS certificate not trusted";
      case Errc::TlsNameMismatch: return "TLS certificate names another host";
      case Errc::TlsCertificateExpired: return "TLS certificate expired or not yet valid";
      case Errc::TlsCertificateRejected: return "TLS certificate rejected";
      case Errc::SendQueueFull: return "send queue full";
      case Errc::Other: return "socket error";
      case Errc::ProxyRefused: return "proxy refused the tunnel";
      case Errc::ProxyAuthFailed: return "proxy authentication failed";
      case Errc::ProxyProtocolError: return "proxy protocol error";
    }
    return "unknown tavlo error " + std::to_string(value);
  }

  // Hosts that already test std::errc conditions keep working with these codes.
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<Errc>(value)) {
      case Errc::Refused: return std::errc::connection_refused;
      case Errc::TimedOut: return std::errc::timed_out;
      case Errc::Unreachable: return std::errc::network_unreachable;
      case Errc::Reset: return std::errc::connection_reset;
      case Errc::SendQueueFull: return std::errc::no_buffer_space;
      default: return {value, *this};
    }
  }
};

}  // namespace

const std::error_category& ErrorCategory() noexcept {
  static const TavloCategory category;
  return category;
}

}  // namespace tavlo
