#include "client/isupport.hpp"

#include <charconv>

#include "convert/ascii_text.hpp"

namespace tavlo::client {
namespace {


bool IsKey(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

constexpr std::string_view kCaseMapping = "CASEMAPPING";

}  // namespace

namespace {

void AppendUnescaped(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x') {
      const int high = convert::HexDigitValue(value[i + 2]);
      const int low = convert::HexDigitValue(value[i + 3]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    out.push_back(value[i]);
  }
}

}  // namespace

std::string UnescapeIsupportValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendUnescaped(out, value);
  return out;
}

void IsupportMap::Reset() {
  map_.clear();
  bytes_ = 0;
  mapping_ = CaseMapping::kRfc1459;
}

void IsupportMap::ApplyReply(std::string_view parameters) {
  std::size_t start = 0;
  while (start < parameters.size()) {
    // The final parameter starts with a colon at the start of a word.
    if (parameters[start] == ':') return;
    std::size_t end = parameters.find(' ', start);
    if (end == std::string_view::npos) end = parameters.size();
    if (end > start) ApplyToken(parameters.substr(start, end - start));
    start = end + 1;
  }
}

void IsupportMap::ApplyReply(const Message& reply) {
  const std::size_t count = reply.ParamCount() - (reply.HasTrailing() ? 1 : 0);
  for (std::size_t i = 1; i < count; ++i) ApplyToken(reply.Param(i));
}

void IsupportMap::ApplyToken(std::string_view token) {
  if (!token.empty() && token.front() == '-') {
    if (IsKey(token.substr(1))) Remove(token.substr(1));
    return;
  }
  const std::size_t equals = token.find('=');
  const std::string_view key = token.substr(0, equals);
  if (!IsKey(key)) return;
  // Servers repeat their 005 on every connection: a value that replaces an
  // old one is copied into the old one's room, not into a new string.
  std::string& value = value_;
  value.clear();
  if (equals != std::string_view::npos) AppendUnescaped(value, token.substr(equals + 1));

  const auto found = map_.find(key);
  const std::size_t replaced = found == map_.end() ? 0 : found->first.size() + found->second.size();
  const std::size_t after = bytes_ - replaced + key.size() + value.size();
  if (after > limit_) return;
  bytes_ = after;
  if (key == kCaseMapping) mapping_ = ParseCaseMapping(value);
  if (found == map_.end())
    map_.emplace(std::string(key), value);
  else
    found->second.assign(value);
}

void IsupportMap::Remove(std::string_view key) {
  const auto found = map_.find(key);
  if (found == map_.end()) return;
  bytes_ -= found->first.size() + found->second.size();
  map_.erase(found);
  if (key == kCaseMapping) mapping_ = CaseMapping::kRfc1459;
}

std::optional<std::string_view> IsupportMap::Find(std::string_view key) const {
  const auto found = map_.find(key);
  if (found == map_.end()) return std::nullopt;
  return std::string_view(found->second);
}

std::optional<std::size_t> IsupportMap::Number(std::string_view key) const {
  const auto value = Find(key);
  if (!value || value->empty()) return std::nullopt;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (ec != std::errc{} || end != value->data() + value->size() || number == 0 || number > 65535) return std::nullopt;
  return number;
}

}  // namespace tavlo::client
