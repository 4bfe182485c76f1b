#include "convert/json_string.hpp"

#include "convert/utf8.hpp"

namespace tavlo::convert {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned int codePoint) {
  out.append("\\u00");
  out.push_back(kHex[(codePoint >> 4) & 0xF]);
  out.push_back(kHex[codePoint & 0xF]);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < size) {
    // Most chat is plain ASCII: copy runs of it in one go.
    std::size_t run = i;
    while (run < size && data[run] >= 0x20 && data[run] < 0x7F && data[run] != '"' && data[run] != '\\') ++run;
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      if (i == size) break;
    }
    const unsigned char c = data[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: AppendEscape(out, c); break;  // other controls (the CTCP marker) and DEL
      }
      ++i;
      continue;
    }
    const std::size_t length = convert::Utf8SequenceLength(bytes, i);
    if (length == 0) {
      AppendEscape(out, c);
      ++i;
    } else {
      out.append(bytes.data() + i, length);
      i += length;
    }
  }
  out.push_back('"');
}

}  // namespace tavlo::convert
