#pragma once
// The command line, and how it combines with the saved state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavlo/property_bag.hpp"
#include "tavlo-bot/bot_config.hpp"
#include "tavlo-bot/event_log.hpp"

namespace tavlo {
class iRC;
namespace platform {
class TlsSettings;
}
}  // namespace tavlo

namespace tavlo::bot {

struct CommandLine {
  // Unset values keep what the state file holds.
  std::optional<std::string> host, port, nick, email, realName;
  std::optional<bool> ident;
  std::vector<std::string> channels;  // empty: keep the saved channels
  std::optional<std::filesystem::path> stateFile;
  // The --config file the options were read from, if any.
  std::optional<std::filesystem::path> configFile;
  std::optional<double> quitAfterSeconds;
  // The log's format, --verbose and its budget.
  LogOptions log;
  // CA files trusted besides the system's, for a server on a private CA.
  std::vector<std::filesystem::path> tlsCaFiles;
  // SHA-256 fingerprints of server certificates trusted whatever their CA.
  std::vector<std::string> tlsFingerprints;
  bool tlsInsecure = false;
  // Every option of the bot itself, bound by the parser field by field: the
  // bot is built with this as it stands.
  BotConfig bot;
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
// TLS while --no-sts is given, where it does nothing). Returns a message when a CA file cannot be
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
