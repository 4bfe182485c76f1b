#include "client/message_tags.hpp"

namespace tavlo::client {

void UnescapeTagValue(std::string_view escaped, std::string& out) {
  // Most values hold no backslash: copy the runs between them whole.
  for (std::size_t i = 0;;) {
    const std::size_t slash = escaped.find('\\', i);
    out.append(escaped.data() + i, (slash == std::string_view::npos ? escaped.size() : slash) - i);
    if (slash == std::string_view::npos || slash + 1 == escaped.size()) return;
    switch (escaped[slash + 1]) {
      case ':': out.push_back(';'); break;
      case 's': out.push_back(' '); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      default: out.push_back(escaped[slash + 1]); break;  // "\\" and any other escaped byte
    }
    i = slash + 2;
  }
}

std::string_view MessageTags::Cut(std::string_view line) {
  Clear();
  if (line.empty() || line.front() != '@') return line;
  const std::size_t space = line.find(' ');
  const std::string_view block = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

  // Unescaping never lengthens a value, so with room for the whole block the
  // buffer never moves and each view stays valid as soon as it is made.
  values_.reserve(block.size());
  // One pass over the block's bytes: blocks are short, and a call to find
  // for each separator costs more than looking at every byte once.
  const char* const bytes = block.data();
  const std::size_t size = block.size();
  std::size_t i = 0;
  while (i <= size) {
    const std::size_t keyStart = i;
    while (i < size && bytes[i] != '=' && bytes[i] != ';') ++i;
    const std::string_view key(bytes + keyStart, i - keyStart);
    const std::size_t at = values_.size();
    if (i < size && bytes[i] == '=') {
      const std::size_t valueStart = ++i;
      bool escaped = false;
      while (i < size && bytes[i] != ';') escaped |= bytes[i++] == '\\';
      const std::string_view value(bytes + valueStart, i - valueStart);
      if (escaped)
        UnescapeTagValue(value, values_);
      else
        values_.append(value);
    }
    if (!key.empty()) tags_.push_back({key, std::string_view(values_).substr(at)});
    ++i;  // past the ';'
  }
  return rest;
}

std::optional<std::string_view> MessageTags::Find(std::string_view key) const {
  for (auto it = tags_.rbegin(); it != tags_.rend(); ++it)
    if (it->Key == key) return it->Value;
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> MessageTags::ServerTime() const {
  const auto value = Find("time");
  if (!value) return std::nullopt;
  return ParseServerTime(*value);
}

namespace {

bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseServerTime(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  if (!ReadDigits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !ReadDigits(text, 5, 2, mo) ||
      text[7] != '-' || !ReadDigits(text, 8, 2, d) || text[10] != 'T' || !ReadDigits(text, 11, 2, h) ||
      text[13] != ':' || !ReadDigits(text, 14, 2, mi) || text[16] != ':' || !ReadDigits(text, 17, 2, s))
    return std::nullopt;
  std::size_t at = 19;
  long micros = 0;
  if (text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (digits < 6) micros = micros * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 6; ++digits) micros *= 10;
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  // 60 is a leap second; it is read as the next second's start. The clock
  // counts nanoseconds in 64 bits, which ends in 2262: years outside
  // 1900-2200 are no server's clock, and would overflow it.
  if (h > 23 || mi > 59 || s > 60 || y < 1900 || y > 2200) return std::nullopt;
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return time_point_cast<system_clock::duration>(sys_days(date) + hours(h) + minutes(mi) + seconds(s) +
                                                 microseconds(micros));
}

}  // namespace tavlo::client
