#pragma once
// The bot's log: one line on stdout for every event, in one of two formats.
//
// json: exactly the lines of tavlo-replay (programs/common/json_event_writer.hpp)
//   for the iRC component's events and the lines sent to the server, plus
//     {"event":"DCC.Connected","Session":1}         an event of a DCC component
//     {"dccSent":"hello","Session":1}               a chat line sent to a DCC peer
//     {"bot":"Reconnecting","DelayMs":2000}        what the bot itself decided
//   each with a "time" key (UTC, ISO 8601) added at the end.
// text: the same records, one readable time-stamped line each, without
//   RawData unless verbose; what a received line caused comes after the
//   line's own records (see InputHandled), and routine replies are named
//   for what they are (NoMotd, NickInUse, Left for the answer to our QUIT).
//
// The log stays in proportion to its input: blank server lines are counted
// and written as one BlankLines record, DCC.Recv records are summarised (the
// first arrival, then at most one per second or per MiB, with the bytes and
// arrivals since the last record and the session's Total), and beyond that whatever a server or peer causes is
// written only while the LogBudget has credit; what is left out is counted
// in a LogSuppressed record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <variant>

#include "tavlo-bot/log_budget.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/message_tags.hpp"

namespace tavlo::bot {

enum class LogFormat { Text, Json };

struct LogField {
  std::string_view key;
  std::variant<std::string_view, std::int64_t, std::uint64_t, bool> value;
};

struct LogOptions {
  LogFormat format = LogFormat::Text;
  // Text format: RawData lines too (the JSON log always has them).
  bool verbose = false;
  LogBudgetSettings budget;
  // Summaries of repeated records are written at most this often.
  std::chrono::milliseconds summaryInterval = std::chrono::seconds(1);
  // ... or once a transfer has this many more bytes.
  std::uint64_t progressBytes = std::uint64_t{1} << 20;
  // The time of each record; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Every event of the iRC component goes here.
  virtual IrcEvents& IrcSink() = 0;
  // A line the bot sent to the server, without its CR LF.
  virtual void Sent(std::string_view line) = 0;
  // An event raised by the DCC component of one session.
  virtual void Dcc(std::uint32_t session, std::string_view event, std::initializer_list<LogField> fields = {}) = 0;
  virtual void DccSent(std::uint32_t session, std::string_view text) = 0;
  virtual void Bot(std::string_view what, std::initializer_list<LogField> fields = {}) = 0;
  // What the bot believes of the network: `record` is the {"state":...}
  // record for the JSON format, `summary` one line for the text format.
  virtual void State(std::string_view record, std::string_view summary) = 0;
  // Where the IRCv3 tags of the line being handled come from; the JSON
  // format adds them to each event record as "Tags".
  virtual void SetTagSource(std::function<std::span<const MessageTag>()> source) = 0;
  // Where the IRCv3 batch and label of the line being handled come from; the
  // JSON format adds them to each event record as "Batch" and "Label".
  virtual void SetBatchAndLabelSources(std::function<std::string_view()> batch,
                                       std::function<std::string_view()> label) = 0;
  // The bot sent its QUIT: the server's ERROR that answers it is the
  // expected end, not a failure, and the text log says so.
  virtual void Leaving() = 0;
  // Everything that arrived from the server so far has been handled. The
  // text log writes a received line before what its handlers did (the
  // component's own handlers answer a line before raising its event, as
  // CAP REQ answers CAP LS): those records wait for the line's events, and
  // go out at the next line or at this call.
  virtual void InputHandled() = 0;
  // Writes the summaries still pending (also done on destruction).
  virtual void Flush() = 0;

  // Called before and after each line is written, so a status line on the
  // same terminal can step aside.
  void SetAroundLine(std::function<void()> before, std::function<void()> after) {
    before_ = std::move(before);
    after_ = std::move(after);
  }

 protected:
  void BeforeLine() const {
    if (before_) before_();
  }
  void AfterLine() const {
    if (after_) after_();
  }

 private:
  std::function<void()> before_, after_;
};

// Text lines carry the local date and time.
std::unique_ptr<EventLog> MakeEventLog(const LogOptions& options, std::ostream& out);
std::unique_ptr<EventLog> MakeEventLog(LogFormat format, std::ostream& out);

}  // namespace tavlo::bot
