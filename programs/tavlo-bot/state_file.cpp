#include "tavlo-bot/state_file.hpp"

#include <unistd.h>

#include <system_error>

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

}  // namespace tavlo::bot
