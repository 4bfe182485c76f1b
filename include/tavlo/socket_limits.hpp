#pragma once
/// \file
/// The limits every socket of an AsioEventLoop works under. A limit of zero
/// turns that limit off.

#include <chrono>
#include <cstdint>

namespace tavlo::platform {

/// Timeouts and the send-queue limit of an AsioEventLoop's sockets; zero turns
/// a limit off.
struct SocketLimits {
  /// From Connect to the TCP connection (resolving the name included). The
  /// kernel alone gives up on an unanswered port only after about two minutes.
  /// Through a proxy (AsioEventLoop::SetProxy) it counts to the proxy, then
  /// once more from there until the proxy has opened the tunnel.
  std::chrono::milliseconds connectTimeout{30'000};
  /// From the TCP connection to a finished TLS handshake; a server that never
  /// answers in TLS (a plain-text port) would otherwise hold the socket until
  /// it hangs up.
  std::chrono::milliseconds handshakeTimeout{30'000};
  /// Bytes handed to SendData and not yet taken by the peer. Passing it closes
  /// the connection with an OnError (Errc::SendQueueFull): a peer that stops
  /// reading while the host keeps answering it cannot grow the process without
  /// bound. One send larger than the limit is taken whole when nothing else is
  /// waiting, so a host may still hand over a big block in one call.
  std::uint64_t sendQueueLimit = 8u << 20;
};

}  // namespace tavlo::platform
