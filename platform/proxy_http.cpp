// An HTTP proxy's tunnel (RFC 9110 section 9.3.6): "CONNECT host:port", with
// Basic proxy authentication when a user is set; any 2xx opens the tunnel.
//
// The reply header is read one or two bytes at a time, as many as cannot
// pass its end (an empty line: CR LF CR LF, or bare LFs from a lax proxy), so
// the server's first bytes stay in the socket for the connection after it.
// Header fields other than the status line do not matter here, and a 2xx
// reply to CONNECT has no body.

#include <openssl/evp.h>

#include <asio/ip/address.hpp>

#include "platform/proxy_tunnel.hpp"

namespace tavlo::platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.1 407 Proxy Authentication Required" -> 407 and the words after
// it; nothing for a line that is not an HTTP/1.x status line.
struct StatusLine {
  int status = 0;
  std::string_view reason;
};

std::optional<StatusLine> ParseStatusLine(std::string_view line) {
  constexpr std::string_view kHttp1 = "HTTP/1.";
  if (line.size() < 12 || line.substr(0, kHttp1.size()) != kHttp1 || !IsDigit(line[7]) || line[8] != ' ' ||
      !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
    return std::nullopt;
  StatusLine parsed;
  parsed.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  parsed.reason = line.size() > 13 ? line.substr(13) : std::string_view();
  return parsed;
}

// Where the tunnel goes, as the request target and Host field write it: an
// IPv6 literal in brackets.
std::string Authority(const TunnelTarget& target) {
  std::error_code notAnAddress;
  const asio::ip::address address = asio::ip::make_address(target.host, notAnAddress);
  const std::string host = !notAnAddress && address.is_v6() ? "[" + target.host + "]" : target.host;
  return host + ":" + std::to_string(target.port);
}

class HttpExchange final : public ProxyExchange {
 public:
  using ProxyExchange::ProxyExchange;

  void Start() override {
    const std::string authority = Authority(target_);
    // "user:password" in base64, when logging in.
    const Secret credentials = proxy_.user.empty() ? Secret() : EncodedCredentials();
    constexpr std::string_view kLogin = "Proxy-Authorization: Basic ";
    // Sized once, as it holds the password: growing would free copies of it.
    std::string request;
    request.reserve(64 + 2 * authority.size() + kLogin.size() + credentials.Size());
    request.append("CONNECT ").append(authority).append(" HTTP/1.1\r\nHost: ").append(authority).append("\r\n");
    if (!credentials.Empty()) request.append(kLogin).append(credentials.View()).append("\r\n");
    request.append("\r\n");
    Send(std::move(request), [this] { ReadHeader(); });
  }

 private:
  Secret EncodedCredentials() const {
    const std::string_view password = proxy_.password.View();
    std::string joined;
    joined.reserve(proxy_.user.size() + 1 + password.size());
    joined.append(proxy_.user).append(":").append(password);
    std::string encoded(4 * ((joined.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(joined.data()),
                                     static_cast<int>(joined.size()));
    WipeBytes(joined.data(), joined.size());
    encoded.resize(static_cast<std::size_t>(size));  // shrinks in place: no copy is left behind
    return Secret(std::move(encoded));
  }

  void ReadHeader() {
    const std::string& reply = Reply();
    const std::size_t size = reply.size();
    const auto endsWith = [&](std::string_view tail) {
      return size >= tail.size() && std::string_view(reply).substr(size - tail.size()) == tail;
    };
    if (endsWith("\n\r\n") || endsWith("\n\n")) {
      HeaderRead();
      return;
    }
    if (size >= kMaxProxyReplyHeader) {
      Fail(Errc::ProxyProtocolError, "The " + ProxyName(proxy_) + "'s reply header is longer than " +
                                         std::to_string(kMaxProxyReplyHeader) + " bytes");
      return;
    }
    // After a CR or LF the end may be one byte away; otherwise at least two.
    const bool lineEnd = size > 0 && (reply.back() == '\n' || reply.back() == '\r');
    Read(lineEnd ? 1 : 2, [this] { ReadHeader(); });
  }

  void HeaderRead() {
    std::string_view line(Reply());
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<StatusLine> status = ParseStatusLine(line);
    if (!status) {
      Fail(Errc::ProxyProtocolError,
           "The " + ProxyName(proxy_) + " answered CONNECT with no HTTP status line: \"" + ShownReply(line) + "\"");
      return;
    }
    if (status->status >= 200 && status->status <= 299) {
      Succeed();
      return;
    }
    const std::string said = std::to_string(status->status) + " " + ShownReply(status->reason);
    // 407 is the standard answer; tinyproxy answers a wrong login with 401.
    if (status->status == 407 || status->status == 401) {
      Fail(Errc::ProxyAuthFailed, proxy_.user.empty()
                                      ? "The " + ProxyName(proxy_) + " wants a login (" + said +
                                            "): set a user name and password for it"
                                      : "The " + ProxyName(proxy_) + " refused the user name and password (" + said +
                                            ")");
      return;
    }
    Fail(Errc::ProxyRefused, "The " + ProxyName(proxy_) + " refused the tunnel to " + TargetText() + ": " + said);
  }
};

}  // namespace

std::shared_ptr<ProxyExchange> MakeHttpExchange(asio::ip::tcp::socket& socket, const ProxySettings& proxy,
                                                TunnelTarget target, TunnelDone done) {
  return std::make_shared<HttpExchange>(socket, proxy, std::move(target), std::move(done));
}

}  // namespace tavlo::platform
