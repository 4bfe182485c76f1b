#include "tavlo-bot/state_file.hpp"

#include <unistd.h>

#include <system_error>

#include "tavlo/text.hpp"

namespace tavlo::bot {

namespace fs = std::filesystem;

std::variant<fs::path, std::string> CheckStateFile(const fs::path& named) {
  const std::string quoted = "--state \"" + named.string() + "\": ";
  std::error_code error;
  fs::path file = named;
  const fs::file_status link = fs::symlink_status(named, error);
  if (fs::is_symlink(link)) {
    file = fs::canonical(named, error);
    if (error) return quoted + "a symbolic link to nothing that exists (" + error.message() + ")";
  }
  const fs::file_status status = fs::status(file, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) return quoted + "not a regular file";

  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, error)) return quoted + "the folder \"" + folder.string() + "\" does not exist";
  // Saving writes a new file beside the old one and renames it over.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return quoted + "the folder \"" + folder.string() + "\" cannot be written (" +
           std::generic_category().message(errno) + ")";
  return file;
}

namespace {

// Unix seconds that a system_clock time point (nanoseconds in 64 bits) holds.
constexpr std::int64_t kLatestUnixSeconds = 9'000'000'000;

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    words.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  return words;
}

}  // namespace

std::string FormatStsPolicies(const std::vector<StsHostPolicy>& policies) {
  using std::chrono::duration_cast;
  std::string text;
  for (const StsHostPolicy& policy : policies) {
    if (!text.empty()) text.push_back(',');
    const auto expires = duration_cast<std::chrono::seconds>(policy.expires.time_since_epoch()).count();
    text.append(policy.host).append(" ").append(std::to_string(policy.port)).append(" ");
    text.append(std::to_string(expires)).append(" ").append(std::to_string(policy.duration.count()));
  }
  return text;
}

std::vector<StsHostPolicy> ParseStsPolicies(std::string_view text) {
  std::vector<StsHostPolicy> policies;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::vector<std::string_view> words = Words(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (words.size() != 4) continue;
    const auto port = convert::ParseDecimal<std::uint16_t>(words[1]);
    const auto expires = convert::ParseDecimal<std::int64_t>(words[2]);
    const auto duration = convert::ParseDecimal<std::int64_t>(words[3]);
    if (!port || !expires || !duration || *expires < 0 || *expires > kLatestUnixSeconds || *duration < 0 ||
        *duration > kLatestUnixSeconds)
      continue;
    StsHostPolicy policy;
    policy.host.assign(words[0]);
    policy.port = *port;
    policy.expires = std::chrono::system_clock::time_point(std::chrono::seconds(*expires));
    policy.duration = std::chrono::seconds(*duration);
    policies.push_back(std::move(policy));
  }
  return policies;
}

}  // namespace tavlo::bot
