#pragma once
// The --config file: checked before it is read, and read to a bound, as the
// --state file is.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace CLI {
class Config;
}

namespace tavlo::bot {

inline constexpr std::uintmax_t kMaxConfigFileBytes = std::uintmax_t{1} << 20;

struct ConfigFileProblem {
  int exitCode;  // 2: not there (a usage error); 1: there, but not a file to read
  std::string message;
};

// Why `file` cannot be used as a config file: it is not there, or it is not
// a regular file (a FIFO would wait for a writer for ever, a device such as
// /dev/urandom never ends), or it is larger than kMaxConfigFileBytes. Looks
// at the file without opening it.
std::optional<ConfigFileProblem> CheckConfigFile(const std::filesystem::path& file);

// Thrown by the reader below for a file that grew past the bound after it was
// checked.
class ConfigFileTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// CLI11's TOML reader, with comments after a value starting with ';' (a
// '#' would cut a channel name short), reading at most kMaxConfigFileBytes.
std::shared_ptr<CLI::Config> BoundedConfigReader();

}  // namespace tavlo::bot
