#pragma once
/// \file
/// The container's property bag: the saved state of a component.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tavlo::platform {

/// Where a component reads and writes its saved state (ReadProperties,
/// WriteProperties): text, 16-bit integers and booleans by key.
class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  /// Reads give the stored value, or the default when the key is absent.
  /// A value of the wrong type is an error (std::runtime_error).
  virtual std::string ReadText(std::string_view key, std::string_view defaultValue) = 0;
  /// A 16-bit integer, or `defaultValue` when the key is absent.
  virtual std::int16_t ReadInt16(std::string_view key, std::int16_t defaultValue) = 0;
  /// A boolean, or `defaultValue` when the key is absent.
  virtual bool ReadBool(std::string_view key, bool defaultValue) = 0;
  /// Writes may store nothing when the value equals the default.
  virtual void WriteText(std::string_view key, std::string_view value, std::string_view defaultValue) = 0;
  /// Stores a 16-bit integer (perhaps nothing when it equals the default).
  virtual void WriteInt16(std::string_view key, std::int16_t value, std::int16_t defaultValue) = 0;
  /// Stores a boolean (perhaps nothing when it equals the default).
  virtual void WriteBool(std::string_view key, bool value, bool defaultValue) = 0;
};

/// A bag held in memory; also the base of the file-backed bag.
class MemoryPropertyBag : public PropertyBag {
 public:
  /// One stored value.
  using Value = std::variant<std::string, std::int16_t, bool>;

  std::string ReadText(std::string_view key, std::string_view defaultValue) override;
  std::int16_t ReadInt16(std::string_view key, std::int16_t defaultValue) override;
  bool ReadBool(std::string_view key, bool defaultValue) override;
  void WriteText(std::string_view key, std::string_view value, std::string_view defaultValue) override;
  void WriteInt16(std::string_view key, std::int16_t value, std::int16_t defaultValue) override;
  void WriteBool(std::string_view key, bool value, bool defaultValue) override;

  /// Whether a value is stored under `key`.
  bool Contains(std::string_view key) const { return values_.find(key) != values_.end(); }
  /// Removes the value under `key`, if any.
  void Erase(std::string_view key);
  /// Every stored value by key.
  const std::map<std::string, Value, std::less<>>& Values() const { return values_; }
  /// Stores `value` under `key`, whatever the default.
  void Set(std::string_view key, Value value);

 protected:
  /// The stored values by key.
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace tavlo::platform
