#pragma once
// The command line, and how it combines with the saved state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavlo-bot/abuse_limits.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo/flood_policy.hpp"
#include "tavlo/property_bag.hpp"
#include "tavlo-bot/dcc_limits.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/file_server.hpp"
#include "tavlo-bot/serve_allow.hpp"
#include "tavlo-bot/login.hpp"

namespace tavlo {
class iRC;
namespace platform {
class TlsSettings;
}
}  // namespace tavlo

namespace tavlo::bot {

inline constexpr std::uint64_t kDefaultMaxFileBytes = std::uint64_t{1} << 30;

struct CommandLine {
  // Unset values keep what the state file holds.
  std::optional<std::string> host, port, nick, email, realName;
  std::optional<bool> ident;
  std::vector<std::string> channels;  // empty: keep the saved channels
  std::optional<std::filesystem::path> stateFile;
  std::filesystem::path downloadDir = "downloads";
  LogFormat logFormat = LogFormat::Text;
  bool verbose = false;
  LogBudgetSettings logBudget;
  // The --config file the options were read from, if any.
  std::optional<std::filesystem::path> configFile;
  std::optional<double> quitAfterSeconds;
  std::uint64_t maxFileBytes = kDefaultMaxFileBytes;
  bool acceptDcc = true;
  // The other DCC limits (their accept and maxFileBytes are the two above).
  DccLimits dcc;
  // Set: the component paces what it sends (--flood-control, or either of
  // --flood-burst and --flood-interval-ms, which imply it).
  std::optional<FloodPolicy> flood;
  // CA files trusted besides the system's, for a server on a private CA.
  std::vector<std::filesystem::path> tlsCaFiles;
  // SHA-256 fingerprints of server certificates trusted whatever their CA.
  std::vector<std::string> tlsFingerprints;
  bool tlsInsecure = false;
  // Set: --serve-dir, with its limits in `serve`.
  std::optional<std::filesystem::path> serveDir;
  FileServerLimits serve;
  // Who may use !files and !get (--serve-allow).
  ServeAllow serveAllow = ServeAllow::Anyone;
  // Server password, SASL, client certificate and capabilities.
  LoginOptions login;
  // After a KICK: the first wait, and how many tries (0: never rejoin).
  std::chrono::milliseconds rejoinDelay = std::chrono::seconds(5);
  unsigned rejoinAttempts = 3;
  // How often to ask for the wanted nick while under a stand-in (0: only
  // when the holder quits or changes nick).
  std::chrono::seconds regainNickInterval = std::chrono::seconds(300);
  // A connection up this long after the welcome starts the reconnect wait over.
  std::chrono::seconds reconnectReset = std::chrono::seconds(60);
  // The shortest reconnect wait after the server's ERROR says it throttles us.
  std::chrono::seconds reconnectThrottle = std::chrono::seconds(60);
  // Mark the bot as a bot where the server has a mode for it (005 BOT=).
  bool botMode = true;
  // The component's CTCP flood limit (--no-ctcp-limit: none).
  std::optional<CtcpFloodPolicy> ctcpLimit = CtcpFloodPolicy{5, 20, std::chrono::seconds(10)};
  // Each user's command bucket, and the masks ignored outright.
  CommandLimits commands;
  std::vector<std::string> ignore;
  // Keep retrying logins the server refused for good (904 with
  // --sasl-required, 464, 465) instead of stopping with exit code 3.
  bool retryForever = false;
};

// "5000-5010" (or one port, "5000") -> the first and last port; nothing when
// the text is not that, or the first is above the last.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParsePortRange(std::string_view text);

// The parsed command line, or the exit code when there is nothing to run
// (--help, --version or a usage error, already reported). `--config FILE`
// reads every option from a TOML or INI file ("host = \"irc.example.net\"",
// "tls-ca = [\"a.pem\", \"b.pem\"]"); the command line wins over it.
std::variant<CommandLine, int> ParseCommandLine(int argc, const char* const* argv);

// What the bot connects with.
struct Settings {
  std::vector<std::string> channels;
};

// Restores the component's saved properties and the bot's channels from
// `saved`, lets the command line override them, and fills what is still blank
// with defaults. Returns a message naming the problem when the result cannot
// be used (no host, a bad port, nick or channel).
std::variant<Settings, std::string> ResolveSettings(iRC& irc, platform::PropertyBag& saved,
                                                    const CommandLine& line);

// Sets up the TLS of the loop's connections from the command line: trusts
// the --tls-ca files, and turns verification off only for --tls-insecure,
// which is logged as a warning (so is either option on a port that is not
// TLS, where it does nothing). Returns a message when a CA file cannot be
// used.
std::optional<std::string> ConfigureTls(platform::TlsSettings& tls, const CommandLine& line, std::string_view port,
                                        EventLog& log);

// Whether a port text is one the bot can connect to: 1-65535 in decimal
// digits, with a leading '+' for TLS ("+6697").
bool IsPortText(std::string_view text);

// What is saved on exit: the component's properties with the nick the user
// asked for (not a stand-in taken because it was in use), and the channels.
void SaveSettings(iRC& irc, std::string_view wantedNick, const Settings& settings, platform::PropertyBag& bag);

// "#a,#b" <-> {"#a", "#b"}; empty items are dropped.
std::vector<std::string> SplitChannels(std::string_view text);
std::string JoinChannels(const std::vector<std::string>& channels);
// A channel name we can send in a JOIN: a channel prefix, no blank, comma,
// BEL, NUL, CR or LF.
bool IsValidChannel(std::string_view name);

}  // namespace tavlo::bot
