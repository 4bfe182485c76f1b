#include "tavlo-bot/partial_downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tavlo::bot {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSuffix = ".part";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EndsWithSuffix(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

PartialDownloads::~PartialDownloads() {
  for (const Entry& entry : kept_) Remove(entry);
}

void PartialDownloads::Remove(const Entry& entry) {
  std::error_code ignored;
  fs::remove(entry.part.path, ignored);
}

void PartialDownloads::Expire(Clock::time_point now) {
  std::erase_if(kept_, [&](const Entry& entry) {
    if (now - entry.since < limits_.keep) return false;
    Remove(entry);
    return true;
  });
}

void PartialDownloads::Keep(CreatedFile& file, std::string_view sender, std::string_view offered, std::uint64_t size,
                            std::uint64_t received, Clock::time_point now) {
  Expire(now);
  if (received == 0 || size == 0 || received >= size || limits_.keep.count() <= 0 || limits_.maxKept == 0) {
    file.Discard();
    return;
  }
  const fs::path path = file.Path();
  try {
    file.Finish();
  } catch (const std::system_error&) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return;
  }
  fs::path part = path;
  if (!EndsWithSuffix(path)) {
    part += kSuffix;
    // Never over another file: a part that cannot take its name is dropped.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, part.c_str(), RENAME_NOREPLACE) != 0) {
      std::error_code ignored;
      fs::remove(path, ignored);
      return;
    }
  }
  if (kept_.size() >= limits_.maxKept) {
    Remove(kept_.front());
    kept_.erase(kept_.begin());
  }
  kept_.push_back(Entry{Lower(sender), std::string(offered), size, Part{part, received}, now});
}

std::optional<PartialDownloads::Part> PartialDownloads::Take(std::string_view sender, std::string_view offered,
                                                             std::uint64_t size, Clock::time_point now) {
  Expire(now);
  const std::string who = Lower(sender);
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Entry& entry) {
    return entry.sender == who && entry.offered == offered && entry.size == size;
  });
  if (found == kept_.end()) return std::nullopt;
  const Part part = found->part;
  kept_.erase(found);
  std::error_code error;
  const auto status = fs::symlink_status(part.path, error);
  if (error || !fs::is_regular_file(status) || fs::file_size(part.path, error) != part.position || error) {
    fs::remove(part.path, error);
    return std::nullopt;
  }
  return part;
}

CreatedFile PartialDownloads::OpenForAppend(const Part& part) {
  const int fd = ::open(part.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening " + part.path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != part.position) {
    ::close(fd);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the part changed since it was kept: " + part.path.string());
  }
  return CreatedFile(part.path, fd);
}

fs::path PartialDownloads::Finish(const fs::path& part) {
  std::string name = part.filename().string();
  name.resize(name.size() - kSuffix.size());
  // A placeholder takes the first free name; the part then replaces it.
  CreatedFile placeholder = CreateUniqueFile(part.parent_path(), name);
  const fs::path final = placeholder.Path();
  placeholder.Finish();
  if (::rename(part.c_str(), final.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove(final, ignored);
    throw std::system_error(error, std::generic_category(), "renaming " + part.string());
  }
  return final;
}

}  // namespace tavlo::bot
