#include "recording_events.hpp"

namespace tavlo::testing {

std::vector<std::string> RecordingEvents::Take() {
  std::vector<std::string> out;
  out.swap(events);
  return out;
}

std::string RecordingEvents::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out.push_back('^');
      out.push_back(static_cast<char>('@' + byte));
    } else if (byte == 0x7F) {
      out.append("^?");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string RecordingEvents::Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '^' && next >= '@' && next <= '_') {
      out.push_back(static_cast<char>(next - '@'));
      ++i;
    } else if (text[i] == '^' && next == '?') {
      out.push_back('\x7F');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void RecordingEvents::Record(std::string_view name, std::initializer_list<std::string> arguments) {
  std::string record(name);
  record.push_back('(');
  bool first = true;
  for (const std::string& argument : arguments) {
    if (!first) record.push_back('|');
    first = false;
    record.append(argument);
  }
  record.push_back(')');
  if (ignored.find(name) == ignored.end()) events.push_back(record);
  if (onEvent) onEvent(record);
}

}  // namespace tavlo::testing
