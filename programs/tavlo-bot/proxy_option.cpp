#include "tavlo-bot/proxy_option.hpp"

#include <system_error>

#include <asio/ip/address.hpp>

#include "tavlo-bot/login.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/text.hpp"

namespace tavlo::bot {
namespace {

constexpr std::string_view kForm = " (write it as socks5://[user@]host:port or http://[user@]host:port)";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return convert::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// "%40" -> "@"; nothing for a broken escape.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = convert::HexDigitValue(text[i + 1]), low = convert::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// By address, so a name such as "127.0.0.1.example.net" is not taken for one.
bool IsLoopback(const std::string& host) {
  std::error_code notAnAddress;
  const asio::ip::address address = asio::ip::make_address(host, notAnAddress);
  return host == "localhost" || (!notAnAddress && address.is_loopback());
}

bool IsIPv6Address(const std::string& host) {
  std::error_code notAnAddress;
  asio::ip::make_address_v6(host, notAnAddress);
  return !notAnAddress;
}

}  // namespace

std::variant<ProxyUrl, std::string> ParseProxyUrl(std::string_view url) {
  ProxyUrl parsed;
  std::string_view rest = url;
  for (const auto& [scheme, kind] : {std::pair{std::string_view("socks5://"), platform::ProxyKind::Socks5},
                                     std::pair{std::string_view("socks5h://"), platform::ProxyKind::Socks5},
                                     std::pair{std::string_view("http://"), platform::ProxyKind::HttpConnect}}) {
    if (StartsWithNoCase(rest, scheme)) {
      parsed.kind = kind;
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  if (parsed.kind == platform::ProxyKind::None)
    return "--proxy: the URL names no proxy kind the bot knows" + std::string(kForm);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return "--proxy: a proxy URL has no path, query or fragment" + std::string(kForm);
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = rest.substr(0, at);
    if (userInfo.find(':') != std::string_view::npos)
      return std::string("--proxy: a password in the URL is refused, as the command line and the config file's "
                         "option are no place for it; give the user alone (socks5://user@host:port) and the "
                         "password with --proxy-password-file FILE or ") +
             kProxyPasswordVariable;
    const std::optional<std::string> user = PercentDecoded(userInfo);
    if (!user || user->empty()) return "--proxy: the user name in the URL is empty or has a broken %-escape";
    parsed.user = *user;
    rest.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return "--proxy: an IPv6 address in the URL lacks its ']'" + std::string(kForm);
    parsed.host = std::string(rest.substr(1, close - 1));
    if (!IsIPv6Address(parsed.host))
      return "--proxy: the URL's brackets hold no IPv6 address" + std::string(kForm);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return "--proxy: the URL has text after ']'" + std::string(kForm);
    portText = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return "--proxy: the URL names no port" + std::string(kForm);
    parsed.host = std::string(rest.substr(0, colon));
    portText = rest.substr(colon + 1);
    // "::1:1080" could split anywhere: an IPv6 address goes in brackets.
    if (parsed.host.find_first_of(":[]") != std::string::npos)
      return "--proxy: the URL's host holds ':', '[' or ']' (write an IPv6 address in brackets)" + std::string(kForm);
  }
  if (parsed.host.empty()) return "--proxy: the URL names no host" + std::string(kForm);
  const std::optional<std::uint16_t> port = convert::ParseDecimal<std::uint16_t>(portText);
  if (!port || *port == 0) return "--proxy: the URL's port is not a number 1-65535" + std::string(kForm);
  parsed.port = *port;
  return parsed;
}

std::optional<std::string> ConfigureProxy(platform::AsioEventLoop& loop, const ProxyOptions& options, EventLog& log) {
  if (!options.url) {
    if (options.passwordFile) return std::string("--proxy-password-file needs --proxy URL");
    return std::nullopt;
  }
  auto parsed = ParseProxyUrl(*options.url);
  if (auto* problem = std::get_if<std::string>(&parsed)) return std::move(*problem);
  ProxyUrl& url = std::get<ProxyUrl>(parsed);
  platform::ProxySettings settings;
  settings.kind = url.kind;
  settings.host = url.host;
  settings.port = url.port;
  settings.user = url.user;
  if (!url.user.empty()) {
    std::string problem;
    std::optional<Secret> password =
        SecretFrom(options.passwordFile, kProxyPasswordVariable, "--proxy-password-file", log, problem);
    if (!problem.empty()) return problem;
    if (!password)
      return "--proxy names the user " + url.user + ": give its password with --proxy-password-file FILE or " +
             kProxyPasswordVariable;
    settings.password = std::move(*password);
  } else if (options.passwordFile) {
    return std::string("--proxy-password-file needs a user in the --proxy URL (socks5://user@host:port)");
  }
  try {
    loop.SetProxy(std::move(settings));
  } catch (const std::exception& error) {
    return std::string("--proxy: ") + error.what();
  }
  // Neither RFC 1929 nor Basic authentication hides the password on the way.
  if (!url.user.empty() && !IsLoopback(url.host))
    log.Bot("Warning", {{"What", "the proxy's password goes to it unencrypted (SOCKS5 and HTTP proxy logins are "
                                 "not protected); use it only on a network you trust"},
                        {"Host", url.host}});
  log.Bot("Proxy", {{"Kind", url.kind == platform::ProxyKind::Socks5 ? "SOCKS5" : "HTTP CONNECT"},
                    {"Host", url.host},
                    {"Port", static_cast<std::int64_t>(url.port)},
                    {"User", url.user}});
  return std::nullopt;
}

}  // namespace tavlo::bot
