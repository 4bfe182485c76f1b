#include "tavlo-bot/safe_name.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tavlo/text.hpp"
#include "tavlo-bot/unsafe_text.hpp"

namespace tavlo::bot {
namespace {

constexpr std::string_view kFallbackName = "download";
// An extension longer than this is more likely part of the name.
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr unsigned kMaxNumberedTries = 10000;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Splits "name.ext" at its last dot; a dot at the start, or an extension that
// is too long to be one, leaves no extension.
std::pair<std::string_view, std::string_view> SplitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes + 1) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string FitName(std::string_view stem, std::string_view tail) {
  const std::string_view cut = CutUtf8(stem, kMaxFileNameBytes > tail.size() ? kMaxFileNameBytes - tail.size() : 0);
  std::string result(cut);
  // A cut may leave the name ending in blanks or dots, which the whole name
  // had shed; shed them again (the stem's first character is neither).
  if (cut.size() < stem.size())
    while (result.size() > 1 && (result.back() == ' ' || result.back() == '.')) result.pop_back();
  result.append(tail);
  return result;
}

}  // namespace

std::string SafeBaseName(std::string_view offered) {
  const std::size_t slash = offered.find_last_of("/\\");
  if (slash != std::string_view::npos) offered.remove_prefix(slash + 1);

  // Controls and bidi overrides become '_' like bytes that are not UTF-8: on
  // disk too, a name must show as what it is in a listing.
  const std::string cleaned = ReplaceUnsafe(offered, '_');

  const std::size_t first = cleaned.find_first_not_of(". ");
  if (first == std::string::npos) return std::string(kFallbackName);
  const std::size_t last = cleaned.find_last_not_of(". ");
  std::string_view name = std::string_view(cleaned).substr(first, last - first + 1);

  const auto [stem, extension] = SplitExtension(name);
  return FitName(stem, extension);
}

std::string NumberedName(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const auto [stem, extension] = SplitExtension(name);
  std::string tail = "-" + std::to_string(n);
  tail.append(extension);
  return FitName(stem, tail);
}

CreatedFile::CreatedFile(CreatedFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

CreatedFile& CreatedFile::operator=(CreatedFile&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CreatedFile::~CreatedFile() { CloseQuietly(); }

void CreatedFile::CloseQuietly() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CreatedFile::Write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "writing " + path_.string());
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void CreatedFile::Finish() {
  if (fd_ < 0) return;
  const bool synced = ::fsync(fd_) == 0;
  const int syncError = errno;
  const bool closed = ::close(fd_) == 0;
  const int closeError = errno;
  fd_ = -1;
  if (!synced) throw std::system_error(syncError, std::generic_category(), "saving " + path_.string());
  if (!closed) throw std::system_error(closeError, std::generic_category(), "closing " + path_.string());
}

void CreatedFile::Discard() noexcept {
  const bool wasOpen = fd_ >= 0;
  CloseQuietly();
  if (wasOpen) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

CreatedFile CreateUniqueFile(const std::filesystem::path& folder, std::string_view name) {
  for (unsigned n = 0; n < kMaxNumberedTries; ++n) {
    std::filesystem::path path = folder / NumberedName(name, n);
    // O_EXCL refuses an existing name, a dangling symlink included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return CreatedFile(std::move(path), fd);
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "creating " + path.string());
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "no free name for " + std::string(name) + " in " + folder.string());
}

}  // namespace tavlo::bot
