#pragma once
// A tunnel through a proxy, opened on a socket that is connected to the
// proxy: once it is up the socket carries the server's bytes as if it were
// connected to the server itself, and TLS (when asked for) starts on it.
//
// What a proxy sends is read in pieces whose size the protocol fixes ahead
// (SOCKS5), or that cannot reach past the end of the reply (HTTP), so no byte
// of the server's is ever taken in by the tunnel step and no reply can grow
// memory past a fixed bound. Each request is held in a Secret, as one with
// the password must be: the string it was built in is wiped as it is taken,
// short ones too, and the request's own bytes once sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

#include "tavlo/error.hpp"
#include "tavlo/proxy_settings.hpp"
#include "tavlo/secret.hpp"
#include "tavlo/socket.hpp"

namespace tavlo::platform {

// Where sockets find the proxy to use: the loop replaces the settings in the
// slot, and each Connect takes the ones there at the time, which then live as
// long as that connect needs them.
using ProxySource = std::shared_ptr<const std::shared_ptr<const ProxySettings>>;

// Nothing: the tunnel is up. Called once; after the socket was closed under
// it, with the failure the abort gave.
using TunnelDone = std::function<void(const std::optional<SocketError>&)>;

// Where the tunnel goes: the server's name (or address literal) and port.
struct TunnelTarget {
  std::string host;
  std::uint16_t port = 0;
};

// The most an HTTP proxy's reply header may take before the reply is
// refused as oversized.
inline constexpr std::size_t kMaxProxyReplyHeader = 16 * 1024;

// Starts the proxy's handshake. `socket` and `proxy` must outlive `done`'s
// call (the connect chain owns both, and `done` holds the chain).
void OpenTunnel(asio::ip::tcp::socket& socket, const ProxySettings& proxy, TunnelTarget target, TunnelDone done);

// A failure for a server name the proxy cannot be asked for (empty, longer
// than 255 bytes, holding a blank or a control character), or nothing.
std::optional<SocketError> CheckTunnelHost(std::string_view host);

// "SOCKS5 proxy 10.0.0.1 port 1080" / "HTTP proxy ...", for messages.
std::string ProxyName(const ProxySettings& proxy);

// What a proxy said, for a message: control bytes shown as '?', cut at 100.
std::string ShownReply(std::string_view text);

// The steps both protocols share: send a request, read a reply in pieces,
// end once.
class ProxyExchange : public std::enable_shared_from_this<ProxyExchange> {
 public:
  ProxyExchange(asio::ip::tcp::socket& socket, const ProxySettings& proxy, TunnelTarget target, TunnelDone done);
  virtual ~ProxyExchange() = default;
  ProxyExchange(const ProxyExchange&) = delete;
  ProxyExchange& operator=(const ProxyExchange&) = delete;

  virtual void Start() = 0;

 protected:
  // Sends `request` whole, then runs `then`. The string is taken by
  // reference and wiped at once; what is sent is wiped once sent.
  void Send(std::string&& request, std::function<void()> then);
  // Appends exactly `count` more bytes of the proxy's to Reply(), then runs `then`.
  void Read(std::size_t count, std::function<void()> then);
  const std::string& Reply() const { return reply_; }
  void Succeed();
  void Fail(Errc code, std::string description);

  const ProxySettings& proxy_;
  const TunnelTarget target_;
  // "irc.example.net port 6667".
  std::string TargetText() const;

 private:
  void Finish(const std::optional<SocketError>& outcome);
  void FailTransfer(const std::error_code& error);

  asio::ip::tcp::socket& socket_;
  TunnelDone done_;
  Secret request_;
  std::string reply_;
};

// The two protocols (proxy_socks5.cpp, proxy_http.cpp).
std::shared_ptr<ProxyExchange> MakeSocks5Exchange(asio::ip::tcp::socket& socket, const ProxySettings& proxy,
                                                  TunnelTarget target, TunnelDone done);
std::shared_ptr<ProxyExchange> MakeHttpExchange(asio::ip::tcp::socket& socket, const ProxySettings& proxy,
                                                TunnelTarget target, TunnelDone done);

}  // namespace tavlo::platform
