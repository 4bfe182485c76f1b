#include <stdexcept>

#include "tavlo/property_bag.hpp"

namespace tavlo::platform {
namespace {

template <class T>
T ReadAs(const std::map<std::string, MemoryPropertyBag::Value, std::less<>>& values, std::string_view key,
         T defaultValue) {
  const auto it = values.find(key);
  if (it == values.end()) return defaultValue;
  if (const T* value = std::get_if<T>(&it->second)) return *value;
  throw std::runtime_error("property \"" + std::string(key) + "\" holds a value of another type");
}

}  // namespace

std::string MemoryPropertyBag::ReadText(std::string_view key, std::string_view defaultValue) {
  return ReadAs<std::string>(values_, key, std::string(defaultValue));
}

std::int16_t MemoryPropertyBag::ReadInt16(std::string_view key, std::int16_t defaultValue) {
  return ReadAs<std::int16_t>(values_, key, defaultValue);
}

bool MemoryPropertyBag::ReadBool(std::string_view key, bool defaultValue) {
  return ReadAs<bool>(values_, key, defaultValue);
}

// Every value is stored, defaults included, so a saved state reads back the
// same whatever defaults a later version uses.
void MemoryPropertyBag::WriteText(std::string_view key, std::string_view value, std::string_view) {
  Set(key, std::string(value));
}

void MemoryPropertyBag::WriteInt16(std::string_view key, std::int16_t value, std::int16_t) { Set(key, value); }

void MemoryPropertyBag::WriteBool(std::string_view key, bool value, bool) { Set(key, value); }

void MemoryPropertyBag::Set(std::string_view key, Value value) {
  const auto it = values_.find(key);
  if (it == values_.end())
    values_.emplace(std::string(key), std::move(value));
  else
    it->second = std::move(value);
}

void MemoryPropertyBag::Erase(std::string_view key) {
  const auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

}  // namespace tavlo::platform
