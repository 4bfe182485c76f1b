// SOCKS version 5 (RFC 1928) with the user name and password login of
// RFC 1929: a greeting naming the one method we can use, the login when the
// proxy picks it, then CONNECT to the server by name (the proxy resolves it)
// or by address literal. Every reply has a size the protocol fixes, or that
// its first bytes give, so each is read exactly.

#include <asio/ip/address.hpp>

#include "platform/proxy_tunnel.hpp"

namespace tavlo::platform {
namespace {

constexpr char kVersion = 0x05;
constexpr unsigned char kNoAuthentication = 0x00;
constexpr unsigned char kUserPassword = 0x02;
constexpr unsigned char kNoAcceptableMethod = 0xff;
constexpr char kConnect = 0x01;
constexpr unsigned char kIPv4 = 0x01, kDomainName = 0x03, kIPv6 = 0x04;

unsigned char Byte(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

// What each reply code means for the server we asked for, and the code a
// host decides on: the ones about the server read as if we had connected to
// it ourselves.
struct ReplyMeaning {
  Errc code;
  const char* text;
};

ReplyMeaning MeaningOf(unsigned char reply) {
  switch (reply) {
    case 0x01: return {Errc::ProxyRefused, "general SOCKS server failure"};
    case 0x02: return {Errc::ProxyRefused, "connection not allowed by its rules"};
    case 0x03: return {Errc::Unreachable, "network unreachable"};
    case 0x04: return {Errc::Unreachable, "host unreachable"};
    case 0x05: return {Errc::Refused, "connection refused"};
    case 0x06: return {Errc::TimedOut, "TTL expired"};
    case 0x07: return {Errc::ProxyRefused, "command not supported"};
    case 0x08: return {Errc::ProxyRefused, "address type not supported"};
    default: return {Errc::ProxyRefused, "unknown reply code"};
  }
}

class Socks5Exchange final : public ProxyExchange {
 public:
  using ProxyExchange::ProxyExchange;

  void Start() override {
    const char method = static_cast<char>(LogsIn() ? kUserPassword : kNoAuthentication);
    Send(std::string{kVersion, 0x01, method}, [this] { Read(2, [this] { MethodChosen(); }); });
  }

 private:
  bool LogsIn() const { return !proxy_.user.empty(); }

  bool CheckVersion(unsigned char version, const char* reply) {
    if (version == static_cast<unsigned char>(kVersion)) return true;
    Fail(Errc::ProxyProtocolError, "The " + ProxyName(proxy_) + " is not a SOCKS5 proxy: its " + reply +
                                       " reply says version " + std::to_string(version));
    return false;
  }

  void MethodChosen() {
    if (!CheckVersion(Byte(Reply(), 0), "greeting")) return;
    const unsigned char method = Byte(Reply(), 1);
    if (method == kNoAcceptableMethod) {
      Fail(Errc::ProxyAuthFailed,
           LogsIn() ? "The " + ProxyName(proxy_) + " does not take a user name and password login"
                    : "The " + ProxyName(proxy_) + " wants a login: set a user name and password for it");
      return;
    }
    if (method != (LogsIn() ? kUserPassword : kNoAuthentication)) {
      Fail(Errc::ProxyProtocolError,
           "The " + ProxyName(proxy_) + " chose login method " + std::to_string(method) + ", which was not offered");
      return;
    }
    if (LogsIn())
      LogIn();
    else
      AskForServer();
  }

  void LogIn() {
    const std::string_view password = proxy_.password.View();
    // Sized once, as it holds the password: growing would free copies of it.
    std::string request;
    request.reserve(3 + proxy_.user.size() + password.size());
    request.push_back(0x01);
    request.push_back(static_cast<char>(proxy_.user.size()));
    request.append(proxy_.user);
    request.push_back(static_cast<char>(password.size()));
    request.append(password);
    Send(std::move(request), [this] { Read(2, [this] { LoggedIn(); }); });
  }

  void LoggedIn() {
    // RFC 1929 says version 1; some proxies answer with the SOCKS version.
    const unsigned char version = Byte(Reply(), 2);
    if (version != 0x01 && version != static_cast<unsigned char>(kVersion)) {
      Fail(Errc::ProxyProtocolError, "The " + ProxyName(proxy_) + " answered the login with version " +
                                         std::to_string(version) + ", not 1");
      return;
    }
    if (Byte(Reply(), 3) != 0x00) {
      Fail(Errc::ProxyAuthFailed, "The " + ProxyName(proxy_) + " refused the user name and password");
      return;
    }
    AskForServer();
  }

  void AskForServer() {
    requestStart_ = Reply().size();
    std::string request{kVersion, kConnect, 0x00};
    std::error_code notAnAddress;
    const asio::ip::address address = asio::ip::make_address(target_.host, notAnAddress);
    if (notAnAddress) {
      request.push_back(static_cast<char>(kDomainName));
      request.push_back(static_cast<char>(target_.host.size()));
      request.append(target_.host);
    } else if (address.is_v4()) {
      request.push_back(static_cast<char>(kIPv4));
      for (const unsigned char byte : address.to_v4().to_bytes()) request.push_back(static_cast<char>(byte));
    } else {
      request.push_back(static_cast<char>(kIPv6));
      for (const unsigned char byte : address.to_v6().to_bytes()) request.push_back(static_cast<char>(byte));
    }
    request.push_back(static_cast<char>(target_.port >> 8));
    request.push_back(static_cast<char>(target_.port & 0xff));
    // The reply's first five bytes say how long the rest is: the address
    // type, and a domain name's length.
    Send(std::move(request), [this] { Read(5, [this] { ReplyStarted(); }); });
  }

  void ReplyStarted() {
    const std::size_t at = requestStart_;
    if (!CheckVersion(Byte(Reply(), at), "connect")) return;
    if (const unsigned char reply = Byte(Reply(), at + 1); reply != 0x00) {
      const ReplyMeaning meaning = MeaningOf(reply);
      Fail(meaning.code, "The " + ProxyName(proxy_) + " could not reach " + TargetText() + ": " + meaning.text +
                             " (reply " + std::to_string(reply) + ")");
      return;
    }
    std::size_t rest = 0;
    switch (Byte(Reply(), at + 3)) {
      case kIPv4: rest = 4 - 1 + 2; break;
      case kIPv6: rest = 16 - 1 + 2; break;
      case kDomainName: rest = Byte(Reply(), at + 4) + 2u; break;
      default:
        Fail(Errc::ProxyProtocolError, "The " + ProxyName(proxy_) + " answered with address type " +
                                           std::to_string(Byte(Reply(), at + 3)) + ", which SOCKS5 does not have");
        return;
    }
    // The bound address is the proxy's business; only its length matters.
    Read(rest, [this] { Succeed(); });
  }

  std::size_t requestStart_ = 0;  // where the connect reply begins in Reply()
};

}  // namespace

std::shared_ptr<ProxyExchange> MakeSocks5Exchange(asio::ip::tcp::socket& socket, const ProxySettings& proxy,
                                                  TunnelTarget target, TunnelDone done) {
  return std::make_shared<Socks5Exchange>(socket, proxy, std::move(target), std::move(done));
}

}  // namespace tavlo::platform
