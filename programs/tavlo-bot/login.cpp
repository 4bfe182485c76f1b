#include "tavlo-bot/login.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "tavlo/irc.hpp"
#include "tavlo/text.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::bot {
namespace {

// A password's first line fits in this; a longer one is refused.
constexpr std::size_t kMaxSecretFileLine = 4096;

}  // namespace

std::optional<Secret> SecretFrom(const std::optional<std::filesystem::path>& file, const char* variable,
                                 std::string_view option, EventLog& log, std::string& problem) {
  if (file) return ReadSecretFile(*file, option, log, problem);
  if (const char* value = std::getenv(variable); value && *value) return Secret(value);
  return std::nullopt;
}

std::optional<Secret> ReadSecretFile(const std::filesystem::path& file, std::string_view option, EventLog& log,
                                     std::string& problem) {
  const auto cannotRead = [&] {
    problem = std::string(option) + ": cannot read " + file.string();
    return std::nullopt;
  };
  // Non-blocking, so a FIFO put in its place cannot hold the bot; the
  // descriptor is what is checked and read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return cannotRead();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return cannotRead();
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    log.Bot("Warning", {{"What", "the password file can be read by other users; chmod 600 it"},
                        {"File", file.string()}});
  // Read into one buffer of fixed size that is wiped after: a stream and a
  // growing string would leave copies of the password in freed buffers.
  std::array<char, kMaxSecretFileLine + 1> buffer;
  std::size_t size = 0;
  bool failed = false;
  while (size < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (got == 0) break;
    if (got < 0) {
      failed = true;
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // The first line ends at CR LF, LF or CR alone, however the file was written.
  const std::string_view line = convert::CutLine(std::string_view(buffer.data(), size)).line;
  const bool tooLong = line.size() > kMaxSecretFileLine;
  std::optional<Secret> secret;
  if (failed)
    cannotRead();
  else if (tooLong)
    problem = std::string(option) + ": the first line of " + file.string() + " is longer than 4096 bytes";
  else if (line.empty())
    problem = std::string(option) + ": " + file.string() + " holds no password on its first line";
  else
    secret.emplace(line);
  WipeBytes(buffer.data(), size);
  return secret;
}

std::optional<std::string> ConfigureLogin(iRC& irc, platform::TlsSettings& tls, const LoginOptions& options,
                                          std::string_view port, EventLog& log) {
  const bool tlsPort = !port.empty() && port.front() == '+';
  // A client certificate is shown only in a TLS handshake: on a plain port
  // it would go unused, and SASL EXTERNAL fail on every attempt.
  if (!tlsPort && (options.saslExternal || options.tlsCert || options.tlsKey)) {
    const char* option = options.saslExternal ? "--sasl-external" : options.tlsCert ? "--tls-cert" : "--tls-key";
    return std::string(option) + " needs a TLS port: the client certificate is shown only over TLS; write the port "
                                 "as +" + std::string(port) + " (or the server's TLS port, as +6697)";
  }
  std::string problem;
  if (auto password = SecretFrom(options.serverPasswordFile, kServerPasswordVariable, "--server-password-file", log,
                                 problem)) {
    irc.SetServerPassword(std::move(*password));
  } else if (!problem.empty()) {
    return problem;
  }

  if (options.tlsCert || options.tlsKey) {
    if (!options.tlsCert) return std::string("--tls-key needs --tls-cert");
    const std::filesystem::path key = options.tlsKey ? *options.tlsKey : *options.tlsCert;
    try {
      tls.SetClientCertificate(options.tlsCert->string(), key.string());
    } catch (const std::exception& error) {
      return std::string("--tls-cert: ") + error.what();
    }
  }

  if (options.saslExternal) {
    if (!options.tlsCert) return std::string("--sasl-external needs --tls-cert FILE (and --tls-key FILE)");
    irc.SetSaslExternal();
  } else if (options.saslUser) {
    auto password =
        SecretFrom(options.saslPasswordFile, kSaslPasswordVariable, "--sasl-password-file", log, problem);
    if (!password) {
      if (!problem.empty()) return problem;
      return std::string("--sasl-user needs --sasl-password-file FILE (or ") + kSaslPasswordVariable + ")";
    }
    try {
      if (options.saslMechanism == "SCRAM-SHA-256")
        irc.SetSaslScramSha256(*options.saslUser, std::move(*password));
      else
        irc.SetSaslPlain(*options.saslUser, std::move(*password));
    } catch (const std::exception& error) {
      return std::string("--sasl-user: ") + error.what();
    }
  } else if (options.saslPasswordFile) {
    return std::string("--sasl-password-file needs --sasl-user NAME");
  }
  if (!options.saslUser && options.saslMechanism != "PLAIN")
    return std::string("--sasl-mechanism needs --sasl-user NAME (and --sasl-password-file FILE)");
  if (options.saslRequired && irc.Sasl() == SaslMechanism::None)
    return std::string("--sasl-required needs --sasl-user or --sasl-external");

  // echo-message too, wherever offered: the server's echo of the bot's own
  // lines then comes as OwnMessage, so the bot never answers itself.
  std::vector<std::string> capabilities = options.capabilities;
  if (std::find(capabilities.begin(), capabilities.end(), "echo-message") == capabilities.end())
    capabilities.emplace_back("echo-message");
  try {
    irc.SetCapabilities(std::move(capabilities));
  } catch (const std::exception& error) {
    return std::string("--cap: ") + error.what();
  }
  if (!tlsPort && (irc.HasServerPassword() || irc.Sasl() == SaslMechanism::Plain))
    log.Bot("Warning", {{"What", "the password goes to the server in the clear on a port without TLS; write the "
                                 "port as +6697 for TLS"},
                        {"Port", port}});
  return std::nullopt;
}

}  // namespace tavlo::bot
