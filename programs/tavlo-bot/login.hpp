#pragma once
// Logging in: the server password, SASL and the capabilities the bot asks
// for. Secrets come from files (or the environment), never from the command
// line where every user of the machine can read them, and are never logged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo-bot/event_log.hpp"
#include "tavlo/secret.hpp"

namespace tavlo {
class iRC;
namespace platform {
class TlsSettings;
}
}  // namespace tavlo

namespace tavlo::bot {

inline constexpr const char* kServerPasswordVariable = "TAVLO_SERVER_PASSWORD";
inline constexpr const char* kSaslPasswordVariable = "TAVLO_SASL_PASSWORD";

struct LoginOptions {
  std::optional<std::filesystem::path> serverPasswordFile;
  std::optional<std::string> saslUser;
  std::optional<std::filesystem::path> saslPasswordFile;
  // How --sasl-user logs in: PLAIN or SCRAM-SHA-256.
  std::string saslMechanism = "PLAIN";
  bool saslExternal = false;
  std::optional<std::filesystem::path> tlsCert, tlsKey;
  bool saslRequired = false;
  std::vector<std::string> capabilities;
};

// The first line of the file, without its line end, read so that no copy
// of it is left in memory. Returns a message in `problem` when the file is
// not a regular file that can be read, or its first line is empty or longer
// than 4096 bytes. A file others may read is used, with a warning in the log.
std::optional<Secret> ReadSecretFile(const std::filesystem::path& file, std::string_view option, EventLog& log,
                                     std::string& problem);

// The password of `file` (ReadSecretFile, `option` naming it) when one is
// named, else of the environment variable when it is set and not empty.
std::optional<Secret> SecretFrom(const std::optional<std::filesystem::path>& file, const char* variable,
                                 std::string_view option, EventLog& log, std::string& problem);

// Sets the component's password, SASL and capabilities (--cap's, and
// echo-message wherever offered) and the loop's client certificate. Returns a message naming the problem, or nothing; a client
// certificate (--tls-cert, --sasl-external) on a port without TLS ("6667",
// not "+6697") is one. A password or SASL PLAIN on such a port is logged as
// a warning: it crosses the network in the clear.
std::optional<std::string> ConfigureLogin(iRC& irc, platform::TlsSettings& tls, const LoginOptions& options,
                                          std::string_view port, EventLog& log);

}  // namespace tavlo::bot
