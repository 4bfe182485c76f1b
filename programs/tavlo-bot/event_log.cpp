#include "programs/tavlo-bot/event_log.hpp"

#include <charconv>
#include <streambuf>
#include <string>

#include "programs/common/json_event_writer.hpp"
#include "programs/tavlo-bot/login.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "programs/tavlo-bot/text_render.hpp"

namespace tavlo::bot {
namespace {

void AppendNumber(std::string& out, auto value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The records beyond the iRC events, built the way JsonEventWriter builds its own.
class RecordBuilder {
 public:
  std::string Build(std::string_view kind, std::string_view name, std::initializer_list<LogField> head,
                    std::initializer_list<LogField> fields) {
    line_.assign("{");
    programs::AppendJsonString(line_, kind);
    line_.push_back(':');
    programs::AppendJsonString(line_, name);
    for (const LogField& field : head) Append(field);
    for (const LogField& field : fields) Append(field);
    line_.append("}\n");
    return line_;
  }

 private:
  void Append(const LogField& field) {
    line_.push_back(',');
    programs::AppendJsonString(line_, field.key);
    line_.push_back(':');
    std::visit(
        [this](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string_view>)
            programs::AppendJsonString(line_, value);
          else if constexpr (std::is_same_v<T, bool>)
            line_.append(value ? "true" : "false");
          else
            AppendNumber(line_, value);
        },
        field.value);
  }
  std::string line_;
};

// Hands every complete line written to it to a callback.
class LineBuffer final : public std::streambuf {
 public:
  explicit LineBuffer(std::function<void(std::string_view)> onLine) : onLine_(std::move(onLine)) {}

 protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) Put(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i) Put(text[i]);
    return count;
  }

 private:
  void Put(char c) {
    if (c != '\n') {
      pending_.push_back(c);
      return;
    }
    onLine_(pending_);
    pending_.clear();
  }
  std::function<void(std::string_view)> onLine_;
  std::string pending_;
};

// What the log is handed of the component's events: all of them, with a
// server's AUTHENTICATE payloads blanked out of RawData.
class RedactingSink final : public IrcEventsFanout {
 public:
  explicit RedactingSink(IrcEvents& log) : IrcEventsFanout{&log} {}
  void RawData(std::string_view RawData) override { IrcEventsFanout::RawData(RedactForLog(RawData, scratch_)); }

 private:
  std::string scratch_;
};

// Every record is built as a JSON line first, so both formats always carry
// the same facts; the text format renders each line as it is completed.
class StreamEventLog final : public EventLog {
 public:
  StreamEventLog(std::ostream& out, LogFormat format)
      : out_(out), format_(format), lines_([this](std::string_view record) { Emit(record); }), json_(&lines_),
        writer_(json_), sink_(writer_) {}

  IrcEvents& IrcSink() override { return sink_; }
  void Sent(std::string_view line) override { writer_.WriteSent(line); }
  void Dcc(std::uint32_t session, std::string_view event, std::initializer_list<LogField> fields) override {
    Write(builder_.Build("event", "DCC." + std::string(event), {{"Session", std::uint64_t{session}}}, fields));
  }
  void DccSent(std::uint32_t session, std::string_view text) override {
    Write(builder_.Build("dccSent", text, {{"Session", std::uint64_t{session}}}, {}));
  }
  void Bot(std::string_view what, std::initializer_list<LogField> fields) override {
    Write(builder_.Build("bot", what, {}, fields));
  }
  // The text format leaves tags out: a server with server-time tags every
  // line, and the text lines carry their own time.
  void SetTagSource(std::function<std::span<const MessageTag>()> source) override {
    if (format_ == LogFormat::Json) writer_.SetTagSource(std::move(source));
  }

 private:
  void Write(const std::string& line) { json_.write(line.data(), static_cast<std::streamsize>(line.size())); }

  void Emit(std::string_view record) {
    BeforeLine();
    if (format_ == LogFormat::Json)
      out_ << record << '\n';
    else
      out_ << RenderTextLine(NowStamp(), record) << '\n';
    // Each line is complete when written, for whoever reads the log meanwhile.
    out_.flush();
    AfterLine();
  }

  std::ostream& out_;
  LogFormat format_;
  LineBuffer lines_;
  std::ostream json_;
  programs::JsonEventWriter writer_;
  RedactingSink sink_;
  RecordBuilder builder_;
};

}  // namespace

std::unique_ptr<EventLog> MakeEventLog(LogFormat format, std::ostream& out) {
  return std::make_unique<StreamEventLog>(out, format);
}

}  // namespace tavlo::bot
