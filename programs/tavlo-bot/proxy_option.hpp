#pragma once
// --proxy URL: the bot's server connections through a SOCKS5 or HTTP CONNECT
// proxy. A user name may stand in the URL ("socks5://bot@127.0.0.1:1080");
// its password comes from --proxy-password-file or $TAVLO_PROXY_PASSWORD,
// never from the command line, so a URL that holds one is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavlo-bot/event_log.hpp"
#include "tavlo/proxy_settings.hpp"

namespace tavlo::platform {
class AsioEventLoop;
}

namespace tavlo::bot {

inline constexpr const char* kProxyPasswordVariable = "TAVLO_PROXY_PASSWORD";

struct ProxyOptions {
  std::optional<std::string> url;                       // --proxy
  std::optional<std::filesystem::path> passwordFile;    // --proxy-password-file
};

// What a --proxy URL names.
struct ProxyUrl {
  platform::ProxyKind kind = platform::ProxyKind::None;
  std::string user;  // empty: no login
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 0;
};

// "socks5://[user@]host:port" (also "socks5h://", the name resolved by the
// proxy either way) or "http://[user@]host:port"; '%XX' in the user name is
// the byte XX. Otherwise a message naming the problem; a URL with a password
// ("user:secret@") is refused without the message repeating it.
std::variant<ProxyUrl, std::string> ParseProxyUrl(std::string_view url);

// Sends the loop's server connections through --proxy, with the password
// of the URL's user. Returns a message naming the problem, or nothing; the
// password never appears in it or in the log.
std::optional<std::string> ConfigureProxy(platform::AsioEventLoop& loop, const ProxyOptions& options, EventLog& log);

}  // namespace tavlo::bot
