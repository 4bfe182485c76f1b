#pragma once
// The container's property bag: the saved state of a component.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tavlo::platform {

class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // Reads give the stored value, or the default when the key is absent.
  // A value of the wrong type is an error (std::runtime_error).
  virtual std::string ReadText(std::string_view key, std::string_view defaultValue) = 0;
  virtual std::int16_t ReadInt16(std::string_view key, std::int16_t defaultValue) = 0;
  virtual bool ReadBool(std::string_view key, bool defaultValue) = 0;
  // Writes may store nothing when the value equals the default.
  virtual void WriteText(std::string_view key, std::string_view value, std::string_view defaultValue) = 0;
  virtual void WriteInt16(std::string_view key, std::int16_t value, std::int16_t defaultValue) = 0;
  virtual void WriteBool(std::string_view key, bool value, bool defaultValue) = 0;
};

// A bag held in memory; also the base of the file-backed bag.
class MemoryPropertyBag : public PropertyBag {
 public:
  using Value = std::variant<std::string, std::int16_t, bool>;

  std::string ReadText(std::string_view key, std::string_view defaultValue) override;
  std::int16_t ReadInt16(std::string_view key, std::int16_t defaultValue) override;
  bool ReadBool(std::string_view key, bool defaultValue) override;
  void WriteText(std::string_view key, std::string_view value, std::string_view defaultValue) override;
  void WriteInt16(std::string_view key, std::int16_t value, std::int16_t defaultValue) override;
  void WriteBool(std::string_view key, bool value, bool defaultValue) override;

  bool Contains(std::string_view key) const { return values_.find(key) != values_.end(); }
  void Erase(std::string_view key);
  const std::map<std::string, Value, std::less<>>& Values() const { return values_; }
  void Set(std::string_view key, Value value);

 protected:
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace tavlo::platform
