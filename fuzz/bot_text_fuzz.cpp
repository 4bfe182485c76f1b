// The bot's own text code, fed what a peer or server could send: file names
// and their numbering, command and CTCP replies, the JSON string writer, the
// text log renderer, the progress line, DCC addresses and the log's hiding of
// secrets. Each must hold its promise for any input, not only not crash.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "programs/common/json_event_writer.hpp"
#include "convert/utf8.hpp"
#include "programs/tavlo-bot/commands.hpp"
#include "programs/tavlo-bot/dcc_address.hpp"
#include "programs/tavlo-bot/progress.hpp"
#include "programs/tavlo-bot/redaction.hpp"
#include "programs/tavlo-bot/safe_name.hpp"
#include "programs/tavlo-bot/socket_tap.hpp"
#include "programs/tavlo-bot/text_render.hpp"
#include "programs/tavlo-bot/unsafe_text.hpp"

namespace {

void Require(bool promise) {
  if (!promise) __builtin_trap();
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = tavlo::convert::Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Nothing in `text` that moves a terminal: no C0 or C1 control, no DEL, no
// bidi override. `text` is UTF-8.
bool ShowsSafely(std::string_view text) {
  return IsUtf8(text) && tavlo::bot::ReplaceUnsafe(text, '?') == text;
}

void FileNames(std::string_view offered, unsigned n) {
  const std::string name = tavlo::bot::SafeBaseName(offered);
  Require(!name.empty() && name.size() <= tavlo::bot::kMaxFileNameBytes);
  Require(name.find_first_of("/\\") == std::string::npos);
  Require(name.front() != '.' && name.front() != ' ');
  Require(ShowsSafely(name));
  Require(tavlo::bot::SafeBaseName(name) == name);  // already safe: kept as it is
  const std::string numbered = tavlo::bot::NumberedName(name, n);
  Require(!numbered.empty() && numbered.size() <= tavlo::bot::kMaxFileNameBytes && IsUtf8(numbered));
  Require(numbered.find_first_of("/\\") == std::string::npos);
}

void Replies(std::string_view message) {
  const auto sendable = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  if (const auto reply = tavlo::bot::CommandReply(message)) {
    Require(!reply->empty() && reply->size() <= tavlo::bot::kMaxReplyBytes);
    Require(sendable(*reply) && reply->find('\x01') == std::string::npos);  // never a CTCP request
  }
  std::tm now{};
  now.tm_year = 125, now.tm_mon = 11, now.tm_mday = 24, now.tm_wday = 3;
  if (const auto reply = tavlo::bot::CtcpReply(message, now)) {
    Require(reply->size() >= 2 && reply->size() <= tavlo::bot::kMaxReplyBytes && sendable(*reply));
    Require(reply->front() == '\x01' && reply->back() == '\x01');
    Require(reply->find('\x01', 1) == reply->size() - 1);  // one CTCP reply, not two
  }
}

void Logging(std::string_view text) {
  std::string quoted;
  tavlo::programs::AppendJsonString(quoted, text);
  const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
  Require(!parsed.is_discarded() && parsed.is_string());
  Require(quoted.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);  // one log line

  const std::string record = std::string("{\"event\":\"ChannelChat\",\"Message\":") + quoted + "}";
  const std::string rendered = tavlo::bot::RenderTextLine("12:00:00.000", record);
  Require(rendered.starts_with("12:00:00.000 "));
  for (const std::string& line : {rendered, tavlo::bot::RenderTextLine("12:00:00.000", text)}) {
    Require(ShowsSafely(line));
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      Require(c >= 0x20 && c != 0x7F);
      if (c == 0xC2 && i + 1 < line.size()) Require(static_cast<unsigned char>(line[i + 1]) > 0x9F);
    }
  }

  // A line that starts with a secret command keeps the command and loses its
  // arguments to the marker; only AUTHENTICATE's empty step "+" stays.
  std::string scratch;
  const std::string_view shown = tavlo::bot::RedactForLog(text, scratch);
  for (const std::string_view secret : {"PASS ", "OPER ", "AUTHENTICATE "}) {
    if (!text.starts_with(secret)) continue;
    std::size_t argument = secret.size();
    while (argument < text.size() && text[argument] == ' ') ++argument;
    const std::string_view rest = text.substr(argument);
    if (secret == "AUTHENTICATE " && (rest == "+" || rest == ":+"))
      Require(shown == text);
    else
      Require(shown == std::string(text.substr(0, argument)) + std::string(tavlo::bot::kRedacted));
  }
}

void Progress(std::string_view name, std::size_t width, std::uint64_t done, std::uint64_t total) {
  const std::string line = tavlo::bot::RenderProgress(name, done, total, width);
  Require(ShowsSafely(line));
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); i += tavlo::convert::Utf8SequenceLength(line, i)) ++characters;
  Require(characters <= width);
}

void Addresses(std::string_view text) {
  const auto kind = tavlo::bot::ClassifyAddress(text);
  if (text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
    Require(kind == tavlo::bot::AddressKind::NotNumeric);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned n = data[0];
  const std::size_t width = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  FileNames(text, n);
  Replies(text);
  Logging(text);
  Progress(text, width, n * 1000ull, (width % 3) * 100000ull);
  Addresses(text);
  return 0;
}
