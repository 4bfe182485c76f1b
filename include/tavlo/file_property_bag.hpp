#pragma once
/// \file
/// A property bag kept in a JSON file, for hosts that save their components'
/// state between runs.
///
/// The file holds one JSON object, one member per key:
///   text     -> a JSON string, or {"bytes": "<hex>"} when the text is not
///               valid UTF-8 (texts are bytes and may come from any code page)
///   int16    -> a JSON integer
///   boolean  -> true / false
/// for example {"DCCType": 2, "AllowIdent": true, "Nick": "bot"}. On loading,
/// an integer outside -32768..32767, a fraction, null, an array or any other
/// object is an error rather than a guess.

#include <cstdint>
#include <filesystem>

#include "tavlo/property_bag.hpp"

namespace tavlo::platform {

/// A property bag kept in a JSON file: Load reads it, Save writes it.
class FilePropertyBag : public MemoryPropertyBag {
 public:
  /// A bag for `file`; nothing is read until Load.
  explicit FilePropertyBag(std::filesystem::path file);

  /// The file Load and Save use.
  const std::filesystem::path& File() const { return file_; }

  /// Load refuses a file larger than this (default 1 MiB) and anything that
  /// is not a regular file: a property file is small, and a device or FIFO
  /// named by mistake would never end.
  static constexpr std::uint64_t kDefaultMaxFileBytes = std::uint64_t{1} << 20;
  /// Sets the largest file Load accepts.
  void SetMaxFileBytes(std::uint64_t bytes) { maxFileBytes_ = bytes; }
  /// The largest file Load accepts.
  std::uint64_t MaxFileBytes() const { return maxFileBytes_; }

  /// Replaces the bag's values with the file's. A missing file reads as an
  /// empty bag. An unreadable, malformed or wrongly typed file throws
  /// std::runtime_error naming the file, and the bag keeps what it held; so
  /// does a file that is not a regular file or is over MaxFileBytes.
  void Load();

  /// Writes every value, replacing the file atomically: the old file stays
  /// whole until the new one is complete on disk. Throws std::runtime_error
  /// naming the file on failure, leaving the old file as it was.
  void Save() const;

 private:
  std::filesystem::path file_;
  std::uint64_t maxFileBytes_ = kDefaultMaxFileBytes;
};

}  // namespace tavlo::platform
