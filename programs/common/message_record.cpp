#include "common/message_record.hpp"

#include "tavlo/text.hpp"

namespace tavlo::programs {

void AppendMessageRecord(std::string& out, const Message& message) {
  using convert::AppendJsonString;
  out.append("{\"message\":{");
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, name);
    out.push_back(':');
  };
  const auto tags = message.Tags();
  if (!tags.empty()) {
    key("tags");
    out.push_back('{');
    bool firstTag = true;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // The last of equal keys wins, as in the event records.
      bool later = false;
      for (std::size_t j = i + 1; j < tags.size() && !later; ++j) later = tags[j].Key == tags[i].Key;
      if (later) continue;
      if (!firstTag) out.push_back(',');
      firstTag = false;
      AppendJsonString(out, tags[i].Key);
      out.push_back(':');
      AppendJsonString(out, tags[i].Value);
    }
    out.push_back('}');
  }
  if (!message.Source().empty()) {
    key("source");
    AppendJsonString(out, message.Source());
  }
  key("command");
  AppendJsonString(out, message.Command());
  key("params");
  out.push_back('[');
  for (std::size_t i = 0; i < message.ParamCount(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, message.Param(i));
  }
  out.append("]}}");
}

}  // namespace tavlo::programs
