#include "tavlo-bot/system_folders.hpp"

#include <string_view>
#include <system_error>

namespace tavlo::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWhole[] = {"/bin", "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64", "/libx32",
                                       "/proc", "/run", "/sbin", "/sys", "/usr", "/var/spool"};
constexpr std::string_view kItself[] = {"/", "/home", "/root", "/var", "/var/lib", "/var/cache", "/var/log"};

// `path` is `folder` or lies inside it (both absolute and normal).
bool IsInside(const fs::path& path, std::string_view folder) {
  const fs::path base(folder);
  auto part = path.begin();
  for (auto want = base.begin(); want != base.end(); ++want, ++part)
    if (part == path.end() || *part != *want) return false;
  return true;
}

}  // namespace

std::optional<std::string> SystemFolder(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::absolute(folder, error);
  if (error) return std::nullopt;  // no working folder: the later use says so
  resolved = fs::weakly_canonical(resolved, error);
  if (error) return std::nullopt;
  // "/srv/files/" and "/srv/files" are one folder.
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  for (const std::string_view whole : kWhole)
    if (IsInside(resolved, whole)) return std::string(whole);
  for (const std::string_view itself : kItself)
    if (resolved == fs::path(itself)) return std::string(itself);
  return std::nullopt;
}

}  // namespace tavlo::bot
