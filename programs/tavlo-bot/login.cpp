#include "programs/tavlo-bot/login.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "convert/ascii_text.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/tls_settings.hpp"

namespace tavlo::bot {
namespace {

void WipeText(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

std::optional<std::string> SecretFrom(const std::optional<std::filesystem::path>& file, const char* variable,
                                      std::string_view option, EventLog& log, std::string& problem) {
  if (file) return ReadSecretFile(*file, option, log, problem);
  if (const char* value = std::getenv(variable); value && *value) return std::string(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadSecretFile(const std::filesystem::path& file, std::string_view option, EventLog& log,
                                          std::string& problem) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = std::string(option) + ": cannot read " + file.string();
    return std::nullopt;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    log.Bot("Warning", {{"What", "the password file can be read by other users; chmod 600 it"},
                        {"File", file.string()}});
  std::ifstream in(file, std::ios::binary);
  std::string secret;
  if (!in) {
    problem = std::string(option) + ": cannot read " + file.string();
    return std::nullopt;
  }
  std::getline(in, secret);
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == '\n')) secret.pop_back();
  if (secret.empty()) {
    problem = std::string(option) + ": " + file.string() + " holds no password on its first line";
    return std::nullopt;
  }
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
    WipeText(*password);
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
      irc.SetSaslPlain(*options.saslUser, std::move(*password));
    } catch (const std::exception& error) {
      WipeText(*password);
      return std::string("--sasl-user: ") + error.what();
    }
    WipeText(*password);
  } else if (options.saslPasswordFile) {
    return std::string("--sasl-password-file needs --sasl-user NAME");
  }
  if (options.saslRequired && irc.Sasl() == SaslMechanism::None)
    return std::string("--sasl-required needs --sasl-user or --sasl-external");

  try {
    irc.SetCapabilities(options.capabilities);
  } catch (const std::exception& error) {
    return std::string("--cap: ") + error.what();
  }
  if (!tlsPort && (irc.HasServerPassword() || irc.Sasl() == SaslMechanism::Plain))
    log.Bot("Warning", {{"What", "the password goes to the server in the clear on a port without TLS; write the "
                                 "port as +6697 for TLS"},
                        {"Port", port}});
  return std::nullopt;
}

std::string_view RedactForLog(std::string_view line, std::string& scratch) {
  std::string_view rest = line;
  const auto skipWord = [&rest] {
    const std::size_t space = rest.find(' ');
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  };
  if (!rest.empty() && rest.front() == '@') skipWord();
  if (!rest.empty() && rest.front() == ':') skipWord();
  constexpr std::string_view kCommand = "AUTHENTICATE";
  if (rest.size() <= kCommand.size() || rest[kCommand.size()] != ' ') return line;
  if (!convert::EqualsIgnoreCase(rest.substr(0, kCommand.size()), kCommand)) return line;
  std::string_view argument = rest.substr(kCommand.size() + 1);
  while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
  if (argument == "+" || argument == ":+") return line;
  scratch.assign(line.substr(0, static_cast<std::size_t>(argument.data() - line.data())));
  scratch.append("<redacted>");
  return scratch;
}

}  // namespace tavlo::bot
