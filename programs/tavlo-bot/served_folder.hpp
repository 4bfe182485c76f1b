#pragma once
// The --serve-dir folder, held open: files are opened relative to it, once,
// when their send starts, and the listing is kept for a short while.
//
// Whoever can write to the folder may swap a checked name for a link to
// another file, a FIFO or a device between the check and the open. So the
// open itself is the check: it follows links only while they stay inside the
// folder (openat2 with RESOLVE_BENEATH), never blocks (O_NONBLOCK), and the
// open descriptor must be a regular file (fstat). A hard link to a file
// elsewhere is the same file, and so is the operator's own choice.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlo-bot/served_files.hpp"

namespace tavlo::bot {

// A descriptor of a file opened for sending, closed with the object unless
// released.
class OpenedFile {
 public:
  OpenedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenedFile(OpenedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenedFile& operator=(OpenedFile&&) = delete;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();
  std::uint64_t Size() const { return size_; }
  // The descriptor, now the caller's to close.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
};

class ServeFolder {
 public:
  using Clock = std::chrono::steady_clock;
  // A listing is used again for this long, unless the folder changes first.
  static constexpr std::chrono::seconds kListingKept{5};

  // Opens the folder; one that cannot be opened lists and opens nothing.
  explicit ServeFolder(std::filesystem::path folder);
  ~ServeFolder();
  ServeFolder(const ServeFolder&) = delete;
  ServeFolder& operator=(const ServeFolder&) = delete;

  const std::filesystem::path& Path() const { return folder_; }
  // The file called `name` at the folder's top, opened for reading: a
  // regular file, directly there or behind links that stay inside the
  // folder. Nothing for any other name or file.
  std::optional<OpenedFile> Open(std::string_view name) const;
  // ListServedFiles of the folder, scanned again when the last scan is
  // kListingKept old or the folder's modification time has changed since.
  const std::vector<ServedFile>& Listing(std::size_t maxFiles, Clock::time_point now);
  // Folder scans so far.
  std::uint64_t Scans() const { return scans_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path canonical_;
  int fd_ = -1;
  std::vector<ServedFile> listing_;
  std::optional<Clock::time_point> scanned_;
  std::size_t scannedMax_ = 0;
  std::int64_t scannedMtime_ = 0;
  std::uint64_t scans_ = 0;
};

}  // namespace tavlo::bot
