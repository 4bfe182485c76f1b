#include "platform/proxy_tunnel.hpp"

#include <stdexcept>
#include <utility>

#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "platform/socket_errors.hpp"

namespace tavlo::platform {
namespace {

bool IsBlankOrControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

void CheckProxySettings(const ProxySettings& settings) {
  if (settings.kind == ProxyKind::None) return;
  if (settings.kind != ProxyKind::Socks5 && settings.kind != ProxyKind::HttpConnect)
    throw std::invalid_argument("proxy: unknown kind");
  if (settings.host.empty()) throw std::invalid_argument("proxy: no host");
  for (const char c : settings.host)
    if (IsBlankOrControl(c)) throw std::invalid_argument("proxy: the host holds a blank or a control character");
  if (settings.port == 0) throw std::invalid_argument("proxy: no port");
  if (settings.user.empty() && !settings.password.Empty())
    throw std::invalid_argument("proxy: a password needs a user name");
  if (HoldsLineBreakOrNul(settings.user)) throw std::invalid_argument("proxy: the user name holds CR, LF or NUL");
  if (HoldsLineBreakOrNul(settings.password.View()))
    throw std::invalid_argument("proxy: the password holds CR, LF or NUL");
  if (settings.kind == ProxyKind::Socks5) {
    // RFC 1929 gives each a length byte.
    if (settings.user.size() > 255) throw std::invalid_argument("proxy: a SOCKS5 user name is at most 255 bytes");
    if (settings.password.Size() > 255) throw std::invalid_argument("proxy: a SOCKS5 password is at most 255 bytes");
  } else if (settings.user.find(':') != std::string::npos) {
    // Basic authentication joins the two with the first colon (RFC 7617).
    throw std::invalid_argument("proxy: an HTTP proxy's user name may not hold a colon");
  } else if (settings.user.size() + settings.password.Size() > 1024) {
    throw std::invalid_argument("proxy: an HTTP proxy's user name and password are at most 1024 bytes together");
  }
}

std::optional<SocketError> CheckTunnelHost(std::string_view host) {
  bool usable = !host.empty() && host.size() <= 255;
  for (const char c : host) usable = usable && !IsBlankOrControl(c);
  if (usable) return std::nullopt;
  return Failure(Errc::HostNotFound, "Host not found: the proxy cannot be asked for \"" + ShownReply(host) +
                                         "\" (empty, over 255 bytes, or holding a blank or control character)");
}

std::string ProxyName(const ProxySettings& proxy) {
  return std::string(proxy.kind == ProxyKind::Socks5 ? "SOCKS5" : "HTTP") + " proxy " + proxy.host + " port " +
         std::to_string(proxy.port);
}

std::string ShownReply(std::string_view text) {
  constexpr std::size_t kShown = 100;
  std::string shown;
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    shown.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

void OpenTunnel(asio::ip::tcp::socket& socket, const ProxySettings& proxy, TunnelTarget target, TunnelDone done) {
  std::shared_ptr<ProxyExchange> exchange =
      proxy.kind == ProxyKind::Socks5 ? MakeSocks5Exchange(socket, proxy, std::move(target), std::move(done))
                                      : MakeHttpExchange(socket, proxy, std::move(target), std::move(done));
  exchange->Start();
}

ProxyExchange::ProxyExchange(asio::ip::tcp::socket& socket, const ProxySettings& proxy, TunnelTarget target,
                             TunnelDone done)
    : proxy_(proxy), target_(std::move(target)), socket_(socket), done_(std::move(done)) {}

std::string ProxyExchange::TargetText() const { return target_.host + " port " + std::to_string(target_.port); }

void ProxyExchange::Send(std::string&& request, std::function<void()> then) {
  request_ = Secret(std::move(request));
  const std::string_view bytes = request_.View();
  asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                    [self = shared_from_this(), then = std::move(then)](const std::error_code& error, std::size_t) {
                      self->request_.Clear();
                      if (error) {
                        self->FailTransfer(error);
                        return;
                      }
                      then();
                    });
}

void ProxyExchange::Read(std::size_t count, std::function<void()> then) {
  const std::size_t had = reply_.size();
  reply_.resize(had + count);
  asio::async_read(socket_, asio::buffer(reply_.data() + had, count),
                   [self = shared_from_this(), had, then = std::move(then)](const std::error_code& error,
                                                                            std::size_t got) {
                     self->reply_.resize(had + got);
                     if (error) {
                       self->FailTransfer(error);
                       return;
                     }
                     then();
                   });
}

void ProxyExchange::FailTransfer(const std::error_code& error) {
  if (error == asio::error::eof) {
    Fail(Errc::ProxyProtocolError, "The " + ProxyName(proxy_) + " closed the connection before its reply was complete");
    return;
  }
  SocketError failure = SystemFailure(error);
  failure.description = "The " + ProxyName(proxy_) + ": " + failure.description;
  Finish(failure);
}

void ProxyExchange::Succeed() { Finish(std::nullopt); }

void ProxyExchange::Fail(Errc code, std::string description) { Finish(Failure(code, std::move(description))); }

void ProxyExchange::Finish(const std::optional<SocketError>& outcome) {
  TunnelDone done = std::move(done_);
  done_ = nullptr;
  if (done) done(outcome);
}

}  // namespace tavlo::platform
