#include "tavlo-bot/event_log.hpp"

#include <charconv>
#include <ctime>
#include <map>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "tavlo/text.hpp"
#include "common/json_event_writer.hpp"
#include "tavlo-bot/redaction.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "tavlo-bot/text_render.hpp"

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
    std::string_view rest(text, static_cast<std::size_t>(count));
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      // A whole line in one piece needs no copy.
      if (pending_.empty()) {
        onLine_(rest.substr(0, end));
      } else {
        pending_.append(rest.substr(0, end));
        onLine_(pending_);
        pending_.clear();
      }
    }
    pending_.append(rest);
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

std::uint64_t NumberField(std::initializer_list<LogField> fields, std::string_view key) {
  for (const LogField& field : fields) {
    if (field.key != key) continue;
    if (const auto* value = std::get_if<std::uint64_t>(&field.value)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&field.value)) return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
  }
  return 0;
}

// The bytes a JSON string body stands for: the writer escapes a byte as \X or
// \u00XX, and passes everything else through.
std::uint64_t UnescapedLength(std::string_view body) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < body.size(); ++length) i += body[i] != '\\' ? 1 : (i + 1 < body.size() && body[i + 1] == 'u' ? 6 : 2);
  return length;
}

constexpr std::string_view kRawDataHead = R"({"event":"RawData","RawData":")";
constexpr std::string_view kEventHead = R"({"event":")";
constexpr std::string_view kConnectionClosedHead = R"({"event":"ConnectionClosed",)";
constexpr std::string_view kRegisteredHead = R"({"event":"Registered",)";
constexpr std::string_view kServerErrorHead = R"({"event":"Error","Number":0,"ErrorMessage":)";

// The body of a RawData record's text, or nothing for another record.
std::optional<std::string_view> RawDataBody(std::string_view record) {
  if (!record.starts_with(kRawDataHead) || !record.ends_with("\"}")) return std::nullopt;
  return record.substr(kRawDataHead.size(), record.size() - kRawDataHead.size() - 2);
}

// The events a received line itself raises, as the component's interface
// has them from the start; the extension events after them (SaslResult,
// Registered, ConnectionClosed ...) are what the component made of a line,
// as the bot's records and sent lines are what the bot made of it.
bool IsLineEvent(std::string_view record) {
  static constexpr std::string_view kLineEvents[] = {
      "Connected", "PrivateChat", "ChannelChat", "CTCP",  "NickAction", "Disconnect", "Part",     "Join",
      "ModeStatus", "ChannelStatus", "RequestDCC", "RawData", "ListChannel", "WHO",   "WHOIS",  "WHOWAS",
      "DNS",       "NAMES",       "MOTD",        "Error",  "Notice",      "ReadData"};
  if (!record.starts_with(kEventHead)) return false;
  record.remove_prefix(kEventHead.size());
  const std::string_view name = record.substr(0, record.find('"'));
  for (const std::string_view event : kLineEvents)
    if (name == event) return true;
  return false;
}

// Error replies that are part of an ordinary session, with the name the text
// log gives them: a server without a message of the day, and a nick in use
// (the bot takes a stand-in, or keeps the one it has).
struct RoutineReply {
  std::string_view head;  // the Error record up to its message
  std::string_view name;
  int number;
};
constexpr RoutineReply kRoutineReplies[] = {
    {R"({"event":"Error","Number":422,"ErrorMessage":)", "NoMotd", 422},
    {R"({"event":"Error","Number":433,"ErrorMessage":)", "NickInUse", 433},
};

// Records the bot writes on its own timers and decisions, not in answer to
// what a server or peer sent: they are always written.
bool IsOwnDecision(std::string_view what) {
  static constexpr std::string_view kOwn[] = {"Connecting", "ConnectFailed", "Reconnecting", "NoWelcome",
                                              "Disconnecting", "Stopping",    "Warning",      "FloodControl",
                                              "IdentUnavailable", "TlsNotVerified", "LoginRefused", "Proxy"};
  for (const std::string_view own : kOwn)
    if (what == own) return true;
  return false;
}

std::string IsoTime(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out(text, size);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + millis / 100));
  out.push_back(static_cast<char>('0' + millis / 10 % 10));
  out.push_back(static_cast<char>('0' + millis % 10));
  out.push_back('Z');
  return out;
}

// What the log is handed of the component's events: all of them, with a
// server's AUTHENTICATE payloads blanked out of every record of their line.
// RawData comes first for each line, so it tells whether the line's other
// events (an AUTHENTICATE line is an unclaimed one: ReadData) carry a payload.
class RedactingSink final : public IrcEventsFanout {
 public:
  explicit RedactingSink(IrcEvents& log) : IrcEventsFanout{&log} {}
  void RawData(std::string_view RawData) override {
    const std::string_view shown = RedactForLog(RawData, scratch_);
    redacting_ = shown.data() != RawData.data();
    IrcEventsFanout::RawData(shown);
  }
  void ReadData(std::string_view Sender, std::string_view FirstPart, std::string_view SecondPart,
                std::string_view ThirdPart) override {
    if (!redacting_) {
      IrcEventsFanout::ReadData(Sender, FirstPart, SecondPart, ThirdPart);
      return;
    }
    // What follows the AUTHENTICATE word is the payload; without the word
    // in sight, nothing of the line is shown.
    std::string_view fields[] = {Sender, FirstPart, SecondPart, ThirdPart};
    bool command = false;
    for (std::string_view& field : fields) {
      if (command && !field.empty())
        field = kRedacted;
      else if (convert::EqualsIgnoreCase(field, "AUTHENTICATE"))
        command = true;
    }
    if (!command)
      for (std::string_view& field : fields)
        if (!field.empty()) field = kRedacted;
    IrcEventsFanout::ReadData(fields[0], fields[1], fields[2], fields[3]);
  }

 private:
  std::string scratch_;
  bool redacting_ = false;
};

// Every record is built as a JSON line first, so both formats always carry
// the same facts; the text format renders each line as it is completed.
class StreamEventLog final : public EventLog {
 public:
  using Clock = std::chrono::system_clock;

  StreamEventLog(std::ostream& out, const LogOptions& options)
      : out_(out),
        options_(options),
        lines_([this](std::string_view record) { Emit(record, true); }),
        json_(&lines_),
        writer_(json_),
        sink_(writer_),
        budget_(options.budget, Now()) {}
  ~StreamEventLog() override {
    try {
      Flush();
    } catch (...) {
      // Nothing to report to at this point.
    }
  }

  IrcEvents& IrcSink() override { return sink_; }
  void Sent(std::string_view line) override { writer_.WriteSent(line); }
  void Dcc(std::uint32_t session, std::string_view event, std::initializer_list<LogField> fields) override {
    if (event == "Recv") {
      Arrival(session, NumberField(fields, "Bytes"), NumberField(fields, "byteSent"));
      return;
    }
    FlushArrivals(session, event == "Closed");
    WriteRecord(builder_.Build("event", "DCC." + std::string(event), {{"Session", std::uint64_t{session}}}, fields),
                true);
  }
  void DccSent(std::uint32_t session, std::string_view text) override {
    WriteRecord(builder_.Build("dccSent", text, {{"Session", std::uint64_t{session}}}, {}), true);
  }
  void Bot(std::string_view what, std::initializer_list<LogField> fields) override {
    // What a session's arrivals told comes before what the bot made of them.
    if (!arrivals_.empty())
      for (const LogField& field : fields)
        if (field.key == "Session") FlushArrivals(static_cast<std::uint32_t>(NumberField({field}, "Session")), false);
    WriteRecord(builder_.Build("bot", what, {}, fields), !IsOwnDecision(what));
  }
  void State(std::string_view record, std::string_view summary) override {
    if (options_.format == LogFormat::Json)
      Emit(record, false);
    else
      WriteRecord(builder_.Build("bot", "State", {}, {{"Summary", summary}}), false);
  }
  void Leaving() override { leaving_ = true; }
  void InputHandled() override { ReleaseHeld(); }
  void Flush() override {
    ReleaseHeld();
    FlushBlankLines();
    for (auto it = arrivals_.begin(); it != arrivals_.end(); it = arrivals_.begin()) FlushArrivals(it->first, true);
    FlushSuppressed();
  }
  // The text format leaves tags out: a server with server-time tags every
  // line, and the text lines carry their own time.
  void SetTagSource(std::function<std::span<const MessageTag>()> source) override {
    if (options_.format == LogFormat::Json) writer_.SetTagSource(std::move(source));
  }
  void SetBatchAndLabelSources(std::function<std::string_view()> batch,
                               std::function<std::string_view()> label) override {
    if (options_.format != LogFormat::Json) return;
    writer_.SetBatchSource(std::move(batch));
    writer_.SetLabelSource(std::move(label));
  }

 private:
  // What the DCC.Recv records of one session have not yet told.
  struct Arrivals {
    std::uint64_t bytes = 0, count = 0, byteSent = 0, sinceRecord = 0, total = 0;
    Clock::time_point lastRecord{};
    bool recorded = false;
  };

  Clock::time_point Now() const { return options_.clock ? options_.clock() : Clock::now(); }
  // For deciding when a summary is due, many times per line in a flood: the
  // kernel's tick-grained time costs a fraction of the exact one.
  Clock::time_point CoarseNow() const {
    if (options_.clock) return options_.clock();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                                         std::chrono::nanoseconds(now.tv_nsec)));
  }

  // `line` is a built record with its line end. Budgeted records are left
  // out when the budget has no credit for them.
  void WriteRecord(std::string_view line, bool budgeted) { Emit(Unterminated(line), budgeted); }
  static std::string_view Unterminated(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
  }

  void Arrival(std::uint32_t session, std::uint64_t bytes, std::uint64_t byteSent) {
    budget_.Received(bytes);
    Arrivals& pending = arrivals_[session];
    ++pending.count;
    pending.bytes += bytes;
    pending.sinceRecord += bytes;
    pending.total += bytes;
    pending.byteSent = byteSent;
    const auto now = Now();
    if (pending.recorded && now - pending.lastRecord < options_.summaryInterval &&
        pending.sinceRecord < options_.progressBytes)
      return;
    WriteArrivals(session, pending, now);
  }

  void WriteArrivals(std::uint32_t session, Arrivals& pending, Clock::time_point now) {
    pending.recorded = true;
    pending.lastRecord = now;
    pending.sinceRecord = 0;
    const std::uint64_t bytes = pending.bytes, count = pending.count;
    pending.bytes = pending.count = 0;
    WriteRecord(builder_.Build("event", "DCC.Recv", {{"Session", std::uint64_t{session}}},
                               {{"Bytes", bytes}, {"byteSent", pending.byteSent}, {"Arrivals", count},
                                {"Total", pending.total}}),
                true);
  }

  void FlushArrivals(std::uint32_t session, bool forget) {
    const auto it = arrivals_.find(session);
    if (it == arrivals_.end()) return;
    if (it->second.count > 0) WriteArrivals(session, it->second, Now());
    if (forget) arrivals_.erase(session);
  }

  void FlushBlankLines() {
    if (blankLines_ == 0) return;
    const std::uint64_t count = blankLines_;
    blankLines_ = 0;
    Write(Unterminated(builder_.Build("bot", "BlankLines", {}, {{"Count", count}})), false);
  }

  void FlushSuppressed() {
    if (suppressed_ == 0) return;
    const std::uint64_t records = suppressed_, bytes = suppressedBytes_;
    suppressed_ = suppressedBytes_ = 0;
    lastSuppressedRecord_ = Now();
    Write(Unterminated(builder_.Build("bot", "LogSuppressed", {},
                                      {{"Records", records}, {"Bytes", bytes},
                                       {"Why", "the log keeps in proportion to what was received"}})),
          false);
  }

  // Every record of the log comes through here. In the text log, a received
  // line opens a span in which what it caused is held back until the
  // line's own events are written.
  void Emit(std::string_view record, bool budgeted) {
    if (options_.format == LogFormat::Text) {
      if (RawDataBody(record)) {
        ReleaseHeld();
        inLine_ = true;
      } else if (inLine_ && !IsLineEvent(record)) {
        held_.push_back({std::string(record), budgeted});
        // A handler that does a great deal for one line is written as it goes.
        if (held_.size() >= kMaxHeldRecords) ReleaseHeld();
        return;
      }
    }
    Write(record, budgeted);
  }

  void ReleaseHeld() {
    inLine_ = false;
    if (held_.empty()) return;
    std::vector<HeldRecord> held;
    held.swap(held_);
    for (const HeldRecord& record : held) Write(record.text, record.budgeted);
  }

  void Write(std::string_view record, bool budgeted) {
    if (const auto body = RawDataBody(record)) {
      const auto now = CoarseNow();
      budget_.Received(UnescapedLength(*body) + 1);  // and its line end
      if (body->find_first_not_of(' ') == std::string_view::npos) {
        if (blankLines_++ == 0) blankRunStart_ = now;
        if (now - blankRunStart_ >= options_.summaryInterval) FlushBlankLines();
        return;
      }
      if (options_.format == LogFormat::Text && !options_.verbose) return;
    }
    // The bot's own Registered record follows with the same facts (and the
    // nick it took): the text log says it once.
    if (options_.format == LogFormat::Text && record.starts_with(kRegisteredHead)) return;
    // After our QUIT, the Left line has said why the connection ended.
    if (options_.format == LogFormat::Text && leftWritten_ && record.starts_with(kConnectionClosedHead)) return;
    const auto now = Now();
    // The count of blank lines goes out ahead of the record that ended them.
    FlushBlankLines();
    const std::string line = Format(record, now);
    if (budgeted && !budget_.TryTake(line.size(), now)) {
      ++suppressed_;
      suppressedBytes_ += line.size();
      if (now - lastSuppressedRecord_ >= options_.summaryInterval) FlushSuppressed();
      return;
    }
    if (!budgeted) budget_.Take(line.size(), now);
    if (budgeted && suppressed_ > 0) FlushSuppressed();
    Put(line);
    if (options_.format == LogFormat::Text && leaving_ && record.starts_with(kServerErrorHead)) leftWritten_ = true;
  }

  std::string Format(std::string_view record, Clock::time_point now) const {
    if (options_.format == LogFormat::Json) {
      std::string line(record.substr(0, record.size() - 1));
      line.append(R"(,"time":")").append(IsoTime(now)).append("\"}\n");
      return line;
    }
    if (leaving_ && record.starts_with(kServerErrorHead)) {
      // The server's answer to our own QUIT.
      std::string left(R"({"event":"Left","Message":)");
      left.append(record.substr(kServerErrorHead.size()));
      return RenderTextLine(TextStamp(now), left) + '\n';
    }
    for (const RoutineReply& reply : kRoutineReplies) {
      if (!record.starts_with(reply.head)) continue;
      std::string named(R"({"event":")");
      named.append(reply.name).append(R"(","Reply":)").append(std::to_string(reply.number)).append(R"(,"Message":)");
      named.append(record.substr(reply.head.size()));
      return RenderTextLine(TextStamp(now), named) + '\n';
    }
    return RenderTextLine(TextStamp(now), record) + '\n';
  }

  void Put(const std::string& line) {
    BeforeLine();
    out_ << line;
    // Each line is complete when written, for whoever reads the log meanwhile.
    out_.flush();
    AfterLine();
  }

  struct HeldRecord {
    std::string text;
    bool budgeted;
  };
  static constexpr std::size_t kMaxHeldRecords = 256;

  std::ostream& out_;
  LogOptions options_;
  LineBuffer lines_;
  std::ostream json_;
  programs::JsonEventWriter writer_;
  RedactingSink sink_;
  RecordBuilder builder_;
  LogBudget budget_;
  bool leaving_ = false;
  bool leftWritten_ = false;
  bool inLine_ = false;
  std::vector<HeldRecord> held_;
  std::uint64_t blankLines_ = 0;
  Clock::time_point blankRunStart_{};
  std::uint64_t suppressed_ = 0, suppressedBytes_ = 0;
  Clock::time_point lastSuppressedRecord_{};
  std::map<std::uint32_t, Arrivals> arrivals_;
};

}  // namespace

std::unique_ptr<EventLog> MakeEventLog(const LogOptions& options, std::ostream& out) {
  return std::make_unique<StreamEventLog>(out, options);
}

std::unique_ptr<EventLog> MakeEventLog(LogFormat format, std::ostream& out) {
  LogOptions options;
  options.format = format;
  return MakeEventLog(options, out);
}

}  // namespace tavlo::bot
