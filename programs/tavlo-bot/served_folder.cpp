#include "tavlo-bot/served_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tavlo::bot {
namespace fs = std::filesystem;
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// -1 with errno set when the file cannot be opened beneath the folder.
int OpenBeneath(int folder, const std::string& relative) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // A kernel before openat2 (5.6): a name at the folder's top only, and no
  // link followed at all (O_NOFOLLOW guards the last part of a path only).
  if (relative.find('/') != std::string::npos) {
    errno = EXDEV;
    return -1;
  }
  return ::openat(folder, relative.c_str(), kOpenFlags | O_NOFOLLOW);
}

std::int64_t ModificationTime(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

ServeFolder::ServeFolder(fs::path folder) : folder_(std::move(folder)) {
  std::error_code error;
  canonical_ = fs::canonical(folder_, error);
  if (error) return;
  fd_ = ::open(canonical_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

ServeFolder::~ServeFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenedFile> ServeFolder::Open(std::string_view name) const {
  const std::string wanted(name);
  if (fd_ < 0 || !IsServableName(wanted) || wanted.find('/') != std::string::npos) return std::nullopt;
  int fd = OpenBeneath(fd_, wanted);
  if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
    // An absolute link, or one that passes outside on its way in: its
    // target, if that is inside, is opened by its path inside instead,
    // under the same rule, so nothing swapped in meanwhile leads out.
    std::error_code error;
    const fs::path target = fs::canonical(canonical_ / wanted, error);
    const fs::path inside = error ? fs::path() : target.lexically_relative(canonical_);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    fd = OpenBeneath(fd_, inside.string());
  }
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return OpenedFile(fd, static_cast<std::uint64_t>(info.st_size));
}

const std::vector<ServedFile>& ServeFolder::Listing(std::size_t maxFiles, Clock::time_point now) {
  const std::int64_t mtime = fd_ >= 0 ? ModificationTime(fd_) : -1;
  if (scanned_ && now - *scanned_ < kListingKept && now >= *scanned_ && mtime == scannedMtime_ &&
      maxFiles == scannedMax_)
    return listing_;
  listing_ = fd_ >= 0 ? ListServedFiles(canonical_, maxFiles) : std::vector<ServedFile>{};
  scanned_ = now;
  scannedMax_ = maxFiles;
  scannedMtime_ = mtime;
  ++scans_;
  return listing_;
}

}  // namespace tavlo::bot
