#include "tavlo-bot/config_file.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <sstream>
#include <system_error>

namespace tavlo::bot {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& file) { return "--config \"" + file.string() + "\": "; }

std::string TooLarge(const fs::path& file, std::uintmax_t bytes) {
  return Quoted(file) + "too large: " + std::to_string(bytes) + " bytes, more than " +
         std::to_string(kMaxConfigFileBytes) + " (1 MiB)";
}

class BoundedToml final : public CLI::ConfigTOML {
 public:
  BoundedToml() { comment(';'); }

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::string text(kMaxConfigFileBytes + 1, '\0');
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto read = static_cast<std::size_t>(input.gcount());
    if (read > kMaxConfigFileBytes)
      throw ConfigFileTooLarge("--config: the file grew past " + std::to_string(kMaxConfigFileBytes) +
                               " bytes (1 MiB) while it was read");
    text.resize(read);
    std::istringstream bounded(std::move(text));
    return CLI::ConfigTOML::from_config(bounded);
  }
};

}  // namespace

std::optional<ConfigFileProblem> CheckConfigFile(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return ConfigFileProblem{2, Quoted(file) + "no such file"};
  if (error) return ConfigFileProblem{1, Quoted(file) + error.message()};
  if (!fs::is_regular_file(status)) return ConfigFileProblem{1, Quoted(file) + "not a regular file"};
  if (::access(file.c_str(), R_OK) != 0)
    return ConfigFileProblem{1, Quoted(file) + std::generic_category().message(errno)};
  const std::uintmax_t bytes = fs::file_size(file, error);
  if (error) return ConfigFileProblem{1, Quoted(file) + error.message()};
  if (bytes > kMaxConfigFileBytes) return ConfigFileProblem{1, TooLarge(file, bytes)};
  return std::nullopt;
}

std::shared_ptr<CLI::Config> BoundedConfigReader() { return std::make_shared<BoundedToml>(); }

}  // namespace tavlo::bot
