#include "convert/ascii_text.hpp"
#include "tavlo/file_property_bag.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

// A text that passes IsValidUtf8 is as strict as nlohmann's own check, so it
// is written as a plain string and reads back unchanged.
#include "convert/utf8.hpp"

namespace tavlo::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Values = std::map<std::string, MemoryPropertyBag::Value, std::less<>>;

constexpr std::string_view kBytesKey = "bytes";

std::string ErrorText(int error) { return std::generic_category().message(error); }

[[noreturn]] void FailLoad(const fs::path& file, std::string_view why) {
  throw std::runtime_error("cannot load properties from \"" + file.string() + "\": " + std::string(why));
}

[[noreturn]] void FailSave(const fs::path& file, std::string_view why) {
  throw std::runtime_error("cannot save properties to \"" + file.string() + "\": " + std::string(why));
}

std::string ToHex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}


bool FromHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = convert::HexDigitValue(hex[i]);
    const int low = convert::HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

Json Encode(const MemoryPropertyBag::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (convert::IsValidUtf8(*text)) return *text;
    return Json{{kBytesKey, ToHex(*text)}};
  }
  if (const auto* number = std::get_if<std::int16_t>(&value)) return *number;
  return std::get<bool>(value);
}

std::optional<MemoryPropertyBag::Value> Decode(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > 32767) return std::nullopt;
    return static_cast<std::int16_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < -32768 || number > 32767) return std::nullopt;
    return static_cast<std::int16_t>(number);
  }
  if (value.is_object() && value.size() == 1) {
    const auto it = value.find(kBytesKey);
    std::string bytes;
    if (it != value.end() && it->is_string() && FromHex(it->get_ref<const std::string&>(), bytes)) return bytes;
  }
  return std::nullopt;
}

Values Parse(const fs::path& file, const std::string& text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& error) {
    FailLoad(file, std::string("not valid JSON: ") + error.what());
  }
  if (!document.is_object()) FailLoad(file, "the file does not hold a JSON object");
  Values values;
  for (const auto& [key, value] : document.items()) {
    auto decoded = Decode(value);
    if (!decoded)
      FailLoad(file, "property \"" + key + "\" is not a text, a boolean or an integer from -32768 to 32767");
    values.emplace(key, std::move(*decoded));
  }
  return values;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close (a deferred write error) is seen.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// False when the file does not exist. Only a regular file of at most
// `maxBytes` is read: /dev/zero or a FIFO named by mistake would otherwise
// read without end or wait for a writer (hence O_NONBLOCK).
bool ReadWholeFile(const fs::path& file, std::string& text, std::uint64_t maxBytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    FailLoad(file, ErrorText(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) FailLoad(file, ErrorText(errno));
  if (!S_ISREG(status.st_mode)) FailLoad(file, "not a regular file");
  const auto tooLarge = [&] {
    FailLoad(file, "larger than " + std::to_string(maxBytes) + " bytes, too large for a property file");
  };
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) tooLarge();
  text.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      FailLoad(file, ErrorText(errno));
    }
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > maxBytes) tooLarge();  // it grew while being read
  }
}

// Returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::write(fd, data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// Where to write: through a symbolic link to the file it names, so that
// saving does not replace the link with a plain file.
fs::path Destination(const fs::path& file) {
  std::error_code error;
  if (fs::is_symlink(file, error)) {
    fs::path target = fs::canonical(file, error);
    if (!error) return target;
  }
  return file;
}

}  // namespace

FilePropertyBag::FilePropertyBag(std::filesystem::path file) : file_(std::move(file)) {}

void FilePropertyBag::Load() {
  std::string text;
  if (!ReadWholeFile(file_, text, maxFileBytes_)) {
    values_.clear();
    return;
  }
  values_ = Parse(file_, text);
}

void FilePropertyBag::Save() const {
  Json document = Json::object();
  for (const auto& [key, value] : values_) {
    if (!convert::IsValidUtf8(key)) FailSave(file_, "property name \"" + key + "\" is not valid UTF-8");
    document[key] = Encode(value);
  }
  std::string text;
  try {
    text = document.dump(2) + "\n";
  } catch (const Json::exception& error) {
    FailSave(file_, error.what());
  }

  const fs::path target = Destination(file_);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

  // A name of our own in the target's folder, so the rename stays within one
  // file system and cannot meet another writer's half-written file.
  static std::atomic<unsigned> sequence{0};
  fs::path temporary;
  int created = -1;
  for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
    temporary = folder / (target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(sequence.fetch_add(1)));
    created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno != EEXIST)
      FailSave(file_, "cannot create a file in \"" + folder.string() + "\": " + ErrorText(errno));
  }
  FileDescriptor fd(created);
  if (!fd.valid()) FailSave(file_, "cannot find a free temporary name in \"" + folder.string() + "\"");

  const auto fail = [&](std::string_view step, int error) {
    if (fd.valid()) fd.Close();
    ::unlink(temporary.c_str());
    FailSave(file_, std::string(step) + ": " + ErrorText(error));
  };

  // A file kept private stays private after it is replaced.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
    fail("keeping the file's permissions", errno);
  if (const int error = WriteAll(fd.get(), text); error != 0) fail("writing", error);
  if (::fsync(fd.get()) != 0) fail("flushing to disk", errno);
  if (fd.Close() != 0) fail("closing", errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) fail("replacing the file", errno);

  // The new file is already in place; syncing the folder only makes the
  // rename itself durable, so a failure here is not reported as a failed save.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
}

}  // namespace tavlo::platform
