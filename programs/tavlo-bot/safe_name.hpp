#pragma once
// Turning the file name a DCC peer offers into a file we may create.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavlo::bot {

inline constexpr std::size_t kMaxFileNameBytes = 200;

// The offered name reduced to a plain base name: whatever precedes the last
// '/' or '\' is dropped, C0 and C1 controls, bidi overrides and bytes that
// are not UTF-8 are replaced by '_', leading dots and blanks go (no hidden
// files, no "." or ".."), and the result is at most kMaxFileNameBytes long, keeping a short
// extension. Never empty: a name with nothing usable left becomes "download".
std::string SafeBaseName(std::string_view offered);

// The n-th alternative to `name` when it is taken: "report.txt" -> "report-2.txt"
// for n = 2; n = 0 gives the name itself. Stays within kMaxFileNameBytes.
std::string NumberedName(std::string_view name, unsigned n);

// A file that was just created and belongs to us alone.
class CreatedFile {
 public:
  CreatedFile() = default;
  CreatedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  CreatedFile(CreatedFile&& other) noexcept;
  CreatedFile& operator=(CreatedFile&& other) noexcept;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile();

  bool IsOpen() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }
  // Writes all of it; throws std::system_error on failure.
  void Write(const void* data, std::size_t size);
  // Closes, making sure the data reached the disk; throws std::system_error.
  void Finish();
  // Closes and deletes the file (an incomplete transfer).
  void Discard() noexcept;

 private:
  void CloseQuietly() noexcept;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates `name` in `folder`, or the first free numbered alternative, without
// ever replacing or following anything that exists there (the creation itself
// is exclusive, so a file that appears meanwhile is not overwritten either).
// Throws std::system_error when no name could be created.
CreatedFile CreateUniqueFile(const std::filesystem::path& folder, std::string_view name);

}  // namespace tavlo::bot
