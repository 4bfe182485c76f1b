#include "tavlo-bot/text_render.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>

#include <nlohmann/json.hpp>

#include "tavlo-bot/unsafe_text.hpp"

namespace tavlo::bot {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// \xNN for a control or a byte that is not UTF-8, \uNNNN for a bidi mark.
void AppendHexEscape(std::string& out, std::uint32_t value) {
  const int digits = value < 0x100 ? 2 : 4;
  out.append(digits == 2 ? "\\x" : "\\u");
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// Appends text with each unsafe character (unsafe_text.hpp) escaped. The JSON
// writer turned bytes that are not UTF-8 into U+0080..U+00FF, so C1 controls
// arrive as U+0080..U+009F; a line that is not JSON may hold raw bytes that
// are not UTF-8, each a C1 control to a terminal in an 8-bit mode.
void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  ForEachCharacter(
      text,
      [&](std::string_view character) {
        if (quoted && (character == "\"" || character == "\\")) out.push_back('\\');
        out.append(character);
      },
      [&](std::uint32_t value) { AppendHexEscape(out, value); });
}

void AppendValue(std::string& out, const nlohmann::ordered_json& value) {
  if (!value.is_string()) {
    out.append(value.dump());
    return;
  }
  const auto& text = value.get_ref<const std::string&>();
  const bool quote = text.empty() || text.find_first_of(" \"\\=") != std::string::npos;
  if (quote) out.push_back('"');
  AppendEscaped(out, text, quote);
  if (quote) out.push_back('"');
}

std::string_view AsText(const nlohmann::ordered_json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

std::string RenderTextLine(std::string_view stamp, std::string_view record) {
  std::string out(stamp);
  out.push_back(' ');
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(record, nullptr, false);
  if (!json.is_object() || json.empty()) {
    AppendEscaped(out, record, false);
    return out;
  }
  // The first member names the record: an event or a bot record by its name;
  // a sent line carries its text as Line, a DCC chat line as Message.
  const auto first = json.begin();
  const std::string& kind = first.key();
  std::string_view trailingKey;
  if (kind == "event" || kind == "bot") {
    AppendEscaped(out, AsText(first.value()), false);
  } else if (kind == "sent") {
    out.append("Sent");
    trailingKey = "Line";
  } else if (kind == "dccSent") {
    out.append("DCC.Sent");
    trailingKey = "Message";
  } else {
    out.append(kind);
    trailingKey = "Value";
  }
  const auto appendField = [&out](std::string_view key, const nlohmann::ordered_json& value) {
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    AppendValue(out, value);
  };
  for (auto it = std::next(first); it != json.end(); ++it)
    if (it.key() != "time") appendField(it.key(), it.value());
  if (!trailingKey.empty()) appendField(trailingKey, first.value());
  return out;
}

std::string TextStamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const std::size_t size = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  std::string stamp(text.data(), size);
  stamp.push_back('.');
  stamp.push_back(static_cast<char>('0' + millis / 100));
  stamp.push_back(static_cast<char>('0' + millis / 10 % 10));
  stamp.push_back(static_cast<char>('0' + millis % 10));
  return stamp;
}

}  // namespace tavlo::bot
