#pragma once
/// \file
/// The asynchronous TCP socket service the components are written against.
/// Every call returns at once; outcomes arrive later as notifications on the
/// SocketEvents sink, always on the thread that runs the event loop.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tavlo/error.hpp"

namespace tavlo::platform {

/// Socket states. Only Closed (0) and Connected (7) are singled out by the
/// components; the others exist so a host can tell what a socket is doing.
namespace SocketState {
inline constexpr std::int16_t Closed = 0;             ///< no connection
inline constexpr std::int16_t Open = 1;               ///< open, not connected
inline constexpr std::int16_t Listening = 2;          ///< listening on LocalPort
inline constexpr std::int16_t ConnectionPending = 3;  ///< a connection request is waiting
inline constexpr std::int16_t ResolvingHost = 4;      ///< looking up RemoteHost
inline constexpr std::int16_t HostResolved = 5;       ///< RemoteHost looked up
inline constexpr std::int16_t Connecting = 6;         ///< connecting (or in the TLS handshake)
inline constexpr std::int16_t Connected = 7;          ///< connected
inline constexpr std::int16_t Closing = 8;  ///< the peer closed; not yet closed here
inline constexpr std::int16_t Error = 9;  ///< failed; see LastError
}  // namespace SocketState

/// A socket failure: the number, the text and the code to decide on.
struct SocketError {
  SocketError() = default;
  /// A failure with these fields.
  SocketError(int errorNumber, std::string text, std::error_code errorCode = {})
      : number(errorNumber), description(std::move(text)), code(errorCode) {}

  int number = 0;           ///< errno-style value (0 when unknown)
  std::string description;  ///< human-readable text, e.g. "Connection refused"
  /// What to decide on (tavlo/error.hpp): tavlo::Errc::Refused, TimedOut,
  /// TlsNameMismatch, SendQueueFull, ... Empty only from services that do
  /// not classify their errors.
  std::error_code code;
};

/// The notifications of a Socket; every default does nothing.
class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  /// The connection is up (with TLS: after a good handshake).
  virtual void OnConnect() {}
  /// bytesArrived: the size of this arrival; GetData hands over all unread data.
  virtual void OnDataArrival(std::size_t bytesArrived) { (void)bytesArrived; }
  /// A peer connects to a listening socket; Accept(requestId) takes it.
  virtual void OnConnectionRequest(std::int32_t requestId) { (void)requestId; }
  /// Part of what SendData queued went out.
  virtual void OnSendProgress(std::uint64_t bytesSent, std::uint64_t bytesRemaining) {
    (void)bytesSent;
    (void)bytesRemaining;
  }
  /// Everything SendData queued went out.
  virtual void OnSendComplete() {}
  /// The peer closed the connection. A local Close never raises this.
  virtual void OnClose() {}
  /// The socket failed; `error` says why.
  virtual void OnError(const SocketError& error) { (void)error; }
};

/// An asynchronous TCP socket (with optional TLS), as the components use it.
class Socket {
 public:
  virtual ~Socket() = default;

  /// Where notifications go; nullptr drops them. Not owned.
  virtual void SetEvents(SocketEvents* events) = 0;

  /// Never fails, in any state. State() reads Closed right after it, no Close
  /// notification is raised, and data already queued still goes out.
  virtual void Close() noexcept = 0;
  /// One of SocketState.
  virtual std::int16_t State() const = 0;

  /// The host name or address Connect goes to.
  virtual void SetRemoteHost(std::string host) = 0;
  /// The host name or address set, or the peer's address once connected.
  virtual std::string RemoteHost() const = 0;
  /// Ports outside 0-65535 throw std::system_error (invalid argument).
  virtual void SetRemotePort(std::int32_t port) = 0;
  /// The port Connect goes to, or the peer's port.
  virtual std::int32_t RemotePort() const = 0;
  /// The port Listen binds.
  virtual void SetLocalPort(std::int32_t port) = 0;
  /// The port set for listening, or the bound local port once connected.
  virtual std::int32_t LocalPort() const = 0;
  /// The local address of a connected socket as text ("127.0.0.1", "::1").
  virtual std::string LocalIP() const = 0;

  /// Resolves RemoteHost and connects; success is OnConnect, failure OnError.
  virtual void Connect() = 0;

  /// TLS for the following Connects (off until asked). The handshake follows
  /// the TCP connection, naming RemoteHost to the server (SNI) and checking it
  /// against the certificate; OnConnect comes only after a good handshake, and
  /// a failed one is an OnError. Reading, sending and Close behave as without
  /// TLS. A service that has no TLS refuses to turn it on (std::system_error)
  /// rather than connect in plain text.
  virtual void SetTls(bool enable) {
    if (enable)
      throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                              "this socket service has no TLS");
  }
  /// Whether the following Connects use TLS.
  virtual bool Tls() const { return false; }
  /// Whether the live connection is TLS and its handshake checked the
  /// server's certificate: the chain and the name verified, or the
  /// certificate pinned. False on plain connections, when the host turned
  /// verification off, before OnConnect and after Close. What a component
  /// trusts only from an authenticated server (a Strict Transport Security
  /// policy) asks this.
  virtual bool TlsVerified() const { return false; }
  /// The address the next Listen binds: "0.0.0.0" (every IPv4 address) until
  /// set; "::" or "::1" listen on IPv6. A service that cannot choose refuses
  /// any other address (std::system_error) rather than listen elsewhere.
  virtual void SetListenAddress(std::string address) {
    if (address != "0.0.0.0")
      throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                              "this socket service listens on 0.0.0.0 only");
  }
  /// Listens on LocalPort; failures to bind throw std::system_error.
  virtual void Listen() = 0;
  /// Takes the connection of a ConnectionRequest (call Close first).
  virtual void Accept(std::int32_t requestId) = 0;

  /// Hand over everything that has arrived and not been read, and forget it.
  virtual void GetData(std::string& text) = 0;
  /// The same, as bytes.
  virtual void GetData(std::vector<std::uint8_t>& bytes) = 0;

  /// Queue data and return. Text goes out one byte per character.
  /// Throws std::system_error when the socket is not connected.
  virtual void SendData(std::string_view text) = 0;
  /// The same, for bytes.
  virtual void SendData(std::span<const std::uint8_t> bytes) = 0;

  /// Queue `length` bytes of the open file `fd`, from `offset`, to go out
  /// after what is queued already, as SendData would send them. A service
  /// that can sends them straight from the file (sendfile) without reading
  /// them in; this one reads them (pread) and queues what it read, which is
  /// also what a TLS connection does. The caller may close `fd` as soon as
  /// this returns: a service that sends later holds a descriptor of its own.
  /// Throws std::system_error when the socket is not connected, the file
  /// cannot be read, or it ends before offset + length (with a copying
  /// service, what was read before the failure may have been queued).
  virtual void SendFile(int fd, std::uint64_t offset, std::uint64_t length);

  /// The last OnError's error, kept through Close until the next Connect,
  /// Listen or Accept; empty when there was none. A host that hears of the
  /// failure second-hand (a component's ConnectionClosed) reads the code here.
  virtual SocketError LastError() const { return {}; }
  /// Bytes queued by SendData that the connection has not written yet.
  virtual std::uint64_t BytesUnsent() const { return 0; }
};

}  // namespace tavlo::platform
