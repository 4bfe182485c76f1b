#include "tavlo-bot/options.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "tavlo/irc.hpp"
#include "tavlo/tls_settings.hpp"
#include "tavlo-bot/commands.hpp"
#include "tavlo-bot/config_file.hpp"
#include "tavlo-bot/credentials.hpp"
#include "tavlo-bot/dcc_options.hpp"
#include "tavlo-bot/option_binding.hpp"
#include "tavlo-bot/option_rules.hpp"
#include "tavlo-bot/serve_options.hpp"
#include "tavlo-bot/state_file.hpp"
#include "tavlo-bot/system_folders.hpp"
#include "tavlo/text.hpp"
#include "tavlo/version.hpp"

namespace tavlo::bot {
namespace {

constexpr std::string_view kChannelsKey = "Channels";
constexpr std::string_view kDefaultNick = "tavlo-bot";
constexpr std::string_view kDefaultEmail = "tavlo";
constexpr std::string_view kDefaultRealName = "Tavlo bot";

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

bool IsPortText(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto port = convert::ParseDecimal<std::uint16_t>(text);
  return port && *port != 0;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> ParsePortRange(std::string_view text) {
  const std::size_t dash = text.find('-');
  const std::string_view first = text.substr(0, dash);
  const std::string_view last = dash == std::string_view::npos ? first : text.substr(dash + 1);
  if (!IsPortText(first) || !IsPortText(last) || first.front() == '+' || last.front() == '+') return std::nullopt;
  unsigned a = 0, b = 0;
  std::from_chars(first.data(), first.data() + first.size(), a);
  std::from_chars(last.data(), last.data() + last.size(), b);
  if (a > b) return std::nullopt;
  return std::pair{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
}

std::variant<CommandLine, int> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app{"tavlo-bot: an IRC bot on the Tavlo components. It joins its channels, answers !ping and "
               "!echo, and the CTCP requests " + CtcpRequestList() + ", accepts DCC CHAT and DCC SEND, rejoins "
               "a channel it was kicked from, takes its nick back when it frees up, and reconnects when the "
               "connection is lost.",
               "tavlo-bot"};
  app.footer("Every option can also be given in a --config file, one \"name = value\" line each (TOML or INI; "
             "docs/tavlo-bot.toml lists them all); the command line wins over the file, and the file over --state.");
  // Channel names start with '#', which CLI11 would take for the start of a
  // comment even inside quotes: comments after a value start with ';' (lines
  // of their own may still start with '#').
  app.config_formatter(BoundedConfigReader());
  // A misspelt name in the file is an error, as on the command line.
  app.allow_config_extras(CLI::config_extras_mode::error);
  // CLI11 runs this check before it opens the file.
  std::optional<ConfigFileProblem> configProblem;
  CLI::Option* config = app.set_config("--config", "", "read options from this TOML or INI file (name = value, as the long options)")
      ->check(CLI::Validator(
          [&configProblem](std::string& file) -> std::string {
            configProblem = CheckConfigFile(file);
            return configProblem ? configProblem->message : std::string();
          },
          ""))
      ->type_name("FILE");
  BotConfig& bot = line.bot;
  std::string host, port, nick, email, realName;
  double quitAfter = 0;
  app.add_option("--host", host, "IRC server host name or address");
  app.add_option("--port", port, "IRC server port (default 6667); a leading + means TLS, as in +6697");
  app.add_option("--nick", nick, "nickname (another is taken when it is in use)");
  app.add_option("--email", email, "user name of the USER line");
  app.add_option("--realname", realName, "real name of the USER line and of ident replies");
  app.add_option("--channel", line.channels, "a channel to join once registered (repeatable)");
  std::int64_t identFlag = 0;
  CLI::Option* ident =
      app.add_flag("--ident,!--no-ident", identFlag, "answer ident queries on port 113 (needs the right to listen there)");
  app.add_option("--state", line.stateFile, "JSON file the settings are restored from and saved to on exit (the STS policies also as they change)");
  app.add_option("--download-dir", bot.downloadDir, "folder for files received by DCC SEND")
      ->capture_default_str();
  app.add_option("--max-file-size", bot.dcc.maxFileBytes, "largest DCC SEND accepted, in bytes")
      ->capture_default_str();
  AddOffFlag(app, "--no-dcc", bot.dcc.accept, "refuse every DCC offer");
  AddDccLimitOptions(app, bot.dcc);
  AddDurationOption<std::chrono::seconds>(
      app, "--keep-partial", bot.dcc.partial.keep,
      "seconds an incomplete download is kept as NAME.part, so that the same offer again resumes it "
      "(0: removed at once)")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{7 * 24 * 3600}));
  AddSecondsOption(app, "--resume-wait", bot.dcc.resumeWait,
                   "seconds the sender may take to answer the bot's DCC RESUME before the file is taken from the start")
      ->check(CLI::Range(0.1, 600.0));
  app.add_option_function<std::string>(
         "--log-format",
         [&line](const std::string& format) { line.log.format = format == "json" ? LogFormat::Json : LogFormat::Text; },
         "text or json (JSON Lines, as tavlo-replay writes)")
      ->check(CLI::IsMember({"text", "json"}))
      ->default_str("text");
  app.add_flag("--verbose", line.log.verbose, "text log: every line from the server (RawData) too");
  app.add_option("--log-max-ratio", line.log.budget.bytesPerInputByte,
                 "log at most this many bytes per byte received (beyond --log-allowance); what is left out is "
                 "counted in a LogSuppressed line")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000}))
      ->capture_default_str();
  app.add_option("--log-allowance", line.log.budget.allowanceBytes,
                 "log bytes allowed beyond --log-max-ratio, refilled by a sixteenth each second")
      ->check(CLI::Range(std::uint64_t{4096}, std::uint64_t{1} << 40))
      ->capture_default_str();
  app.add_option("--quit-after", quitAfter, "leave after this many seconds")->check(CLI::PositiveNumber);

  bool floodControl = false;
  FloodPolicy policy;
  app.add_flag("--flood-control", floodControl,
               "pace the lines sent to the server (by default 5 lines at once, then one every 2 s) so that it does not "
               "cut the bot off for flooding");
  CLI::Option* burst = app.add_option("--flood-burst", policy.burst,
                                      "lines sent at once after a quiet spell (implies --flood-control)")
                           ->check(CLI::Range(std::size_t{1}, std::size_t{1000}))
                           ->capture_default_str();
  CLI::Option* interval = AddDurationOption<std::chrono::milliseconds>(
                              app, "--flood-interval-ms", policy.interval,
                              "then one line per this many milliseconds (implies --flood-control)")
                              ->check(CLI::Range(std::int64_t{1}, std::int64_t{3600000}));
  CLI::Option* tlsCa =
      app.add_option("--tls-ca", line.tlsCaFiles,
                     "trust the CA certificates of this PEM file besides the system's (repeatable)")
          ->check(CLI::ExistingFile);
  CLI::Option* tlsFingerprint =
      app.add_option("--tls-fingerprint", line.tlsFingerprints,
                     "trust the server certificate with this SHA-256 fingerprint whatever its CA (64 hex digits, "
                     "colons between pairs or not, any case; repeatable)")
          ->check(CLI::Validator(
              [](std::string& value) {
                try {
                  platform::TlsSettings::ParseFingerprint(value);
                } catch (const std::exception& error) {
                  return std::string(error.what());
                }
                return std::string();
              },
              "HEX"));
  app.add_flag("--tls-insecure", line.tlsInsecure,
               "do not verify the server's TLS certificate: still encrypted, but anyone on the way can pose as the "
               "server. Logged as a warning")
      ->excludes(tlsCa)
      ->excludes(tlsFingerprint);
  LoginOptions& login = bot.login;
  // Under systemd (LoadCredential=) a bare file name is a credential of the unit.
  const CLI::Validator fromCredentials(
      [](std::string& value) {
        value = CredentialFile(value, std::getenv(kCredentialsDirectoryVariable)).string();
        return std::string();
      },
      "", "credential");
  const std::string credentialNote = std::string(" (a bare name is read from $") + kCredentialsDirectoryVariable +
                                     " when it is set, as systemd's LoadCredential= does)";
  app.add_option("--server-password-file", login.serverPasswordFile,
                 std::string("send the first line of this file as the server (or bouncer) password, PASS; or set ") +
                     kServerPasswordVariable + credentialNote)
      ->transform(fromCredentials)
      ->check(CLI::ExistingFile);
  CLI::Option* saslUser =
      app.add_option("--sasl-user", login.saslUser, "log in to this account with SASL PLAIN during registration");
  app.add_option("--sasl-password-file", login.saslPasswordFile,
                 std::string("the SASL password: the first line of this file; or set ") + kSaslPasswordVariable +
                     credentialNote)
      ->transform(fromCredentials)
      ->check(CLI::ExistingFile);
  app.add_option("--sasl-mechanism", login.saslMechanism,
                 "how --sasl-user logs in: PLAIN, or SCRAM-SHA-256 (the password never crosses the wire, and the "
                 "server must prove it knows it)")
      ->transform(CLI::IsMember({"PLAIN", "SCRAM-SHA-256"}, CLI::ignore_case))
      ->capture_default_str();
  app.add_flag("--sasl-external", login.saslExternal,
               "log in with SASL EXTERNAL: the account of the TLS client certificate (--tls-cert)")
      ->excludes(saslUser);
  app.add_option("--tls-cert", login.tlsCert, "client certificate (PEM) shown to the server over TLS")
      ->check(CLI::ExistingFile);
  app.add_option("--tls-key", login.tlsKey, "the private key of --tls-cert (PEM; default: the --tls-cert file)")
      ->check(CLI::ExistingFile);
  app.add_option("--proxy", bot.proxy.url,
                 "connect to the server through this proxy: socks5://host:port (SOCKS5; the proxy resolves the "
                 "server's name) or http://host:port (HTTP CONNECT); TLS to the server runs through it. A user may "
                 "stand in the URL (socks5://user@host:port), never a password")
      ->type_name("URL");
  app.add_option("--proxy-password-file", bot.proxy.passwordFile,
                 std::string("the password of the --proxy URL's user: the first line of this file; or set ") +
                     kProxyPasswordVariable + credentialNote)
      ->transform(fromCredentials)
      ->check(CLI::ExistingFile);
  app.add_flag("--sasl-required", login.saslRequired,
               "when SASL fails, disconnect and retry later rather than stay on without the account");
  app.add_flag("--retry-forever", bot.retryForever,
               "keep reconnecting after the server refused the login for good (904 with --sasl-required, 464 wrong "
               "server password, 465 banned); without it the bot stops with exit code 3 after 3 such refusals in a row");
  AddDurationOption<std::chrono::seconds>(
      app, "--reconnect-reset-s", bot.backoffReset,
      "a connection that stays up this many seconds after the server's welcome starts the reconnect wait "
      "over from 1 s; a shorter one doubles it like a failed attempt")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{86400}));
  AddDurationOption<std::chrono::seconds>(
      app, "--reconnect-throttle-s", bot.throttleFloor,
      "after an ERROR saying the server throttles the bot or that it reconnects too fast, wait at least this "
      "many seconds before the next attempt")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{86400}));
  // One limit of three options, or none: --no-ctcp-limit wins wherever it stands.
  bool noCtcpLimit = false;
  CtcpFloodPolicy ctcp = bot.ctcpLimit.value_or(CtcpFloodPolicy{});
  app.add_flag("--no-ctcp-limit", noCtcpLimit,
               "answer every CTCP request and DCC offer, however many come (without it: --ctcp-per-sender from "
               "one host and --ctcp-total from all in each --ctcp-window-s; the rest are dropped and counted)");
  app.add_option("--ctcp-per-sender", ctcp.perSender, "CTCP requests and DCC offers handled per sender in a window")
      ->check(CLI::Range(1u, 1000u))
      ->capture_default_str();
  app.add_option("--ctcp-total", ctcp.total, "CTCP requests and DCC offers handled from everyone in a window")
      ->check(CLI::Range(1u, 100000u))
      ->capture_default_str();
  AddDurationOption<std::chrono::seconds>(app, "--ctcp-window-s", ctcp.window,
                                          "the window of --ctcp-per-sender and --ctcp-total, in seconds")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{3600}));
  app.add_option("--command-burst", bot.commands.burst,
                 "commands (!ping, !echo, !files, !get, !chat) one user may give at once; beyond, one per "
                 "--command-interval-ms, the rest dropped and counted")
      ->check(CLI::Range(1.0, 1000.0))
      ->capture_default_str();
  AddDurationOption<std::chrono::milliseconds>(app, "--command-interval-ms", bot.commands.interval,
                                               "after a user's burst, one command per this many milliseconds")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{3600000}));
  app.add_option("--ignore", bot.ignore,
                 "ignore messages, commands, CTCP and DCC offers from users whose nick!user@host matches MASK ('*' and "
                 "'?' wildcards, any case; repeatable)")
      ->type_name("MASK")
      ->allow_extra_args(false);
  AddOffFlag(app, "--no-sts", bot.sts,
             "do not follow the server's Strict Transport Security (IRCv3 sts) offer: stay on a plain port even "
             "when the server names a TLS one, and use no stored policy");
  AddOffFlag(app, "--no-bot-mode", bot.botMode,
             "do not set the server's bot mode (the mode its 005 names in BOT=) on the bot's nick after registration");
  app.add_option("--cap", login.capabilities,
                 "ask the server for this IRCv3 capability when it offers it, e.g. server-time (repeatable)");
  AddDurationOption<std::chrono::milliseconds>(
      app, "--rejoin-delay-ms", bot.rejoinDelay,
      "after a KICK, join again after this many milliseconds (doubled for each further try)")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{3600000}));
  app.add_option("--rejoin-attempts", bot.rejoinAttempts,
                 "tries to rejoin after a KICK before giving up; a stay of a minute starts the count over (0: never "
                 "rejoin)")
      ->check(CLI::Range(0u, 100u))
      ->capture_default_str();
  AddDurationOption<std::chrono::seconds>(
      app, "--regain-nick-interval-s", bot.regainNickInterval,
      "under a stand-in nick, ask for the wanted one this often, besides when its holder quits or changes "
      "nick (0: only then)")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{86400}));
  std::string dccPorts;
  AddServeOptions(app, bot, dccPorts);
  app.set_version_flag("--version", std::string("tavlo-bot ") + kVersion);

  // Last, so that it covers every option above.
  AddValueRules(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (configProblem) {
      std::cerr << "tavlo-bot: " << configProblem->message << '\n';
      return configProblem->exitCode;
    }
    // --help and --version end with 0; every usage error with the usual 2.
    return app.exit(error) == 0 ? 0 : 2;
  } catch (const ConfigFileTooLarge& error) {
    std::cerr << "tavlo-bot: " << error.what() << '\n';
    return 1;
  }
  // Resolved here, so that a link or ".." cannot hide the folder.
  const std::pair<const char*, const std::filesystem::path*> folders[] = {
      {"--download-dir", &bot.downloadDir}, {"--serve-dir", bot.serveDir ? &*bot.serveDir : nullptr}};
  for (const auto& [option, folder] : folders) {
    if (!folder) continue;
    if (const auto system = SystemFolder(*folder)) {
      std::cerr << "tavlo-bot: " << option << " \"" << folder->string() << "\": "
                << (*system == "/" ? std::string("the root folder") : "the system folder " + *system + " or one in it")
                << "; give the bot a folder of its own\n";
      return 2;
    }
  }
  if (config->count() > 0) line.configFile = config->as<std::string>();
  if (app.count("--host")) line.host = host;
  if (app.count("--port")) line.port = port;
  if (app.count("--nick")) line.nick = nick;
  if (app.count("--email")) line.email = email;
  if (app.count("--realname")) line.realName = realName;
  if (ident->count() > 0) line.ident = identFlag > 0;
  if (app.count("--quit-after")) line.quitAfterSeconds = quitAfter;
  if (noCtcpLimit)
    bot.ctcpLimit.reset();
  else
    bot.ctcpLimit = ctcp;
  if (!dccPorts.empty()) {
    const auto range = ParsePortRange(dccPorts);
    if (!range) {
      std::cerr << "tavlo-bot: --dcc-ports wants FIRST-LAST, two ports from 1 to 65535 in order: " << dccPorts << '\n';
      return 2;
    }
    bot.serve.offer.firstPort = range->first;
    bot.serve.offer.lastPort = range->second;
  }
  if (floodControl || burst->count() > 0 || interval->count() > 0) bot.flood = policy;
  return line;
}

std::variant<Settings, std::string> ResolveSettings(iRC& irc, platform::PropertyBag& saved,
                                                    const CommandLine& line) {
  irc.ReadProperties(saved);
  Settings settings;
  settings.channels = SplitChannels(saved.ReadText(kChannelsKey, ""));
  irc.SetStsPolicies(ParseStsPolicies(saved.ReadText(kStsPoliciesKey, "")));

  if (line.host) irc.SetHost(*line.host);
  if (line.port) irc.SetPort(*line.port);
  if (line.nick) irc.SetNick(*line.nick);
  if (line.email) irc.SetEmail(*line.email);
  if (line.realName) irc.SetRealName(*line.realName);
  if (line.ident) irc.SetAllowIdent(*line.ident);
  if (!line.channels.empty()) settings.channels = line.channels;

  if (IsBlank(irc.Nick())) irc.SetNick(std::string(kDefaultNick));
  if (IsBlank(irc.Email())) irc.SetEmail(std::string(kDefaultEmail));
  if (IsBlank(irc.RealName())) irc.SetRealName(std::string(kDefaultRealName));
  if (IsBlank(irc.Port())) irc.SetPort("6667");

  if (IsBlank(irc.Host())) return std::string("no server given: use --host (or a --state file that names one)");
  // The options are bounded as they are read; a --state file may still hold longer texts.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"--host", irc.Host()}, {"--nick", irc.Nick()}, {"--email", irc.Email()}, {"--realname", irc.RealName()}};
  for (const auto& [option, text] : texts)
    if (text.size() > MaxTextBytes(option))
      return std::string(option.substr(2)) + " is longer than " + std::to_string(MaxTextBytes(option)) + " bytes";
  if (!IsPortText(irc.Port()))
    return "the port must be a number from 1 to 65535, with a leading + for TLS, not \"" + irc.Port() + "\"";
  if (!IsSafeWord(irc.Nick())) return "the nick must be one word, not \"" + irc.Nick() + "\"";
  if (!IsSafeWord(irc.Email())) return "the --email user name must be one word, not \"" + irc.Email() + "\"";
  if (irc.RealName().find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return std::string("the real name must not hold line breaks");
  for (const std::string& channel : settings.channels) {
    if (channel.size() > kMaxChannelBytes)
      return "a channel name is longer than " + std::to_string(kMaxChannelBytes) + " bytes";
    if (!IsValidChannel(channel)) return "not a channel name: \"" + channel + "\"";
  }
  return settings;
}

std::optional<std::string> ConfigureTls(platform::TlsSettings& tls, const CommandLine& line, std::string_view port,
                                        EventLog& log) {
  for (const std::filesystem::path& file : line.tlsCaFiles) {
    try {
      tls.AddTrustedCertificates(file.string());
    } catch (const std::exception& error) {
      // The library's message names the file.
      return std::string("--tls-ca: ") + error.what();
    }
  }
  for (const std::string& fingerprint : line.tlsFingerprints) {
    try {
      tls.AddPinnedFingerprint(fingerprint);
    } catch (const std::exception& error) {
      return std::string("--tls-fingerprint: ") + error.what();
    }
  }
  if (line.tlsInsecure) {
    tls.SetVerification(false);
    log.Bot("Warning", {{"What", "--tls-insecure: the server's certificate is not verified; the connection is "
                                 "encrypted, but anyone on the way can pose as the server"}});
  }
  const bool tlsPort = !port.empty() && port.front() == '+';
  // With STS on, a plain port may still lead to TLS (the server's sts offer, a stored policy).
  if (!tlsPort && !line.bot.sts && (line.tlsInsecure || !line.tlsCaFiles.empty() || !line.tlsFingerprints.empty()))
    log.Bot("Warning", {{"What", "the TLS options do nothing on a plain port; write the port as +6697 for TLS"},
                        {"Port", port}});
  return std::nullopt;
}

void SaveSettings(iRC& irc, std::string_view wantedNick, const Settings& settings, platform::PropertyBag& bag) {
  const std::string current = irc.Nick();
  irc.SetNick(wantedNick);
  irc.WriteProperties(bag);
  irc.SetNick(current);
  bag.WriteText(kChannelsKey, JoinChannels(settings.channels), "");
  bag.WriteText(kStsPoliciesKey, FormatStsPolicies(irc.StsPolicies()), "");
}

std::vector<std::string> SplitChannels(std::string_view text) {
  std::vector<std::string> channels;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) channels.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return channels;
}

std::string JoinChannels(const std::vector<std::string>& channels) {
  std::string text;
  for (const std::string& channel : channels) {
    if (!text.empty()) text.push_back(',');
    text.append(channel);
  }
  return text;
}

bool IsValidChannel(std::string_view name) {
  return name.size() >= 2 && std::string_view("#&+!").find(name.front()) != std::string_view::npos &&
         name.find_first_of(std::string_view(" ,\a\0\r\n", 6)) == std::string_view::npos;
}

}  // namespace tavlo::bot
