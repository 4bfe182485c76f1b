// tavlo-replay: plays recorded server bytes to an iRC component and writes
// every event it raises and every line it sends as one JSON object per line.
// Recorded sessions from real servers, replayed through this tool, are the
// component's end-to-end expectations; the tool is also a quick way to see
// what the component makes of a line a server sent. With --update and
// --check the lines are a golden file's records: written, or compared.

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/time_zone.hpp"
#include "tavlo/text.hpp"
#include "common/json_event_writer.hpp"
#include "common/message_record.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "common/state_record.hpp"
#include "tavlo/testing/fake_services.hpp"
#include "tavlo/testing/golden.hpp"

namespace {

constexpr int kUsageError = 2;
constexpr int kRecordsDiffer = 1;
constexpr std::size_t kReadSize = 64 * 1024;

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A whole decimal number in [low, high], with a message that says just that.
CLI::Validator WholeNumber(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        const auto value = tavlo::convert::ParseDecimal<long long>(text);
        if (!value || *value < low || *value > high)
          return "'" + text + "' is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return {};
      },
      "");
}

int Fail(int code, const std::string& message) {
  std::cerr << "tavlo-replay: " << OneLine(message) << '\n';
  return code;
}

// Hands the input to the server socket in arrivals: one per read of the input,
// or pieces of exactly `chunk` bytes (the last one shorter) when chunk > 0.
class Feeder {
 public:
  Feeder(tavlo::testing::FakeSocket& socket, std::size_t chunk) : socket_(socket), chunk_(chunk) {}

  void Add(std::string_view bytes) {
    if (chunk_ == 0) {
      socket_.Arrive(bytes);
      return;
    }
    held_.append(bytes);
    std::size_t at = 0;
    for (; held_.size() - at >= chunk_; at += chunk_) socket_.Arrive(std::string_view(held_).substr(at, chunk_));
    held_.erase(0, at);
  }

  void Finish() {
    if (!held_.empty()) socket_.Arrive(held_);
    held_.clear();
  }

 private:
  tavlo::testing::FakeSocket& socket_;
  std::size_t chunk_;
  std::string held_;
};

// Writes each line's message record ahead of its events: RawData is the
// first event of every line.
class MessageWriter : public tavlo::IrcEvents {
 public:
  MessageWriter(const tavlo::iRC*& irc, std::ostream& out) : irc_(irc), out_(out) {}
  void RawData(std::string_view) override {
    record_.clear();
    tavlo::programs::AppendMessageRecord(record_, irc_->CurrentMessage());
    record_.push_back('\n');
    out_ << record_;
  }

 private:
  const tavlo::iRC*& irc_;
  std::ostream& out_;
  std::string record_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Plays raw IRC server bytes to an iRC component whose connection is already up, and writes one\n"
      "JSON object per line for every event it raises ({\"event\":...}) and every line it sends\n"
      "({\"sent\":...}), in order. At the end of the input the server closes the connection.",
      "tavlo-replay"};
  std::string input = "-";
  std::string nick = "me";
  int utcOffset = 0;
  std::size_t chunk = 0;
  bool state = false;
  bool messages = false;
  app.add_option("input", input, "File of raw server bytes; none or - reads standard input");
  app.add_option("--nick", nick, "The component's Nick")->capture_default_str();
  CLI::Option* offsetOption =
      app.add_option("--utc-offset", utcOffset,
                     "Minutes east of UTC for times in the events (default: this machine's zone)")
          ->type_name("MINUTES")
          ->check(WholeNumber(-1440, 1440));
  app.add_option("--chunk", chunk, "Hand the input over in arrivals of N bytes (default: one per read)")
      ->type_name("N")
      ->check(WholeNumber(1, 1LL << 40));
  std::string updateGolden;
  std::string checkGolden;
  CLI::Option* updateOption =
      app.add_option("--update", updateGolden, "Write the records to the golden file GOLDEN instead")->type_name("GOLDEN");
  CLI::Option* checkOption =
      app.add_option("--check", checkGolden,
                     "Compare the records with the golden file GOLDEN: exit 0 when they match, 1 with a unified "
                     "diff of the records (- lines of the file, + lines of this run) when they do not")
          ->type_name("GOLDEN");
  updateOption->excludes(checkOption);

  std::vector<std::string> capabilities;
  app.add_option("--cap", capabilities,
                 "Replay as if the server had acknowledged capability NAME (echo-message, labeled-response ...);\n"
                 "repeatable")
      ->type_name("NAME")
      ->allow_extra_args(false);  // one name per --cap: the input may follow
  app.add_flag("--messages", messages,
               "Before each line's events, write the line as the component read it:\n"
               "{\"message\":{\"tags\":{...},\"source\":...,\"command\":...,\"params\":[...]}} (no \"tags\" without\n"
               "tags, no \"source\" without a source)");
  app.add_flag("--state", state,
               "Track the network's state (as if every capability it uses were acknowledged) and, after the\n"
               "input, before the connection closes, write it as one last record {\"state\":...}");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    return Fail(kUsageError, std::string(e.what()) + " (see --help)");
  }

  int fd = STDIN_FILENO;
  if (input != "-") {
    fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(kUsageError, "cannot open " + input + ": " + std::strerror(errno));
  }

  // The golden file is read before the replay, so a missing one says so at once.
  std::vector<std::string> golden;
  if (!checkGolden.empty()) {
    try {
      golden = tavlo::testing::ReadLines(checkGolden);
    } catch (const std::exception& e) {
      return Fail(kUsageError, e.what());
    }
  }
  const bool toGolden = !updateGolden.empty() || !checkGolden.empty();
  std::ostringstream records;
  std::ostream& out = toGolden ? static_cast<std::ostream&>(records) : std::cout;

  std::ios::sync_with_stdio(false);
  std::unique_ptr<tavlo::platform::TimeZone> zone;
  if (offsetOption->count() > 0)
    zone = std::make_unique<tavlo::platform::FixedTimeZone>(-utcOffset);
  else
    zone = std::make_unique<tavlo::platform::SystemTimeZone>();

  try {
    tavlo::testing::FakeServices services(std::move(zone));
    // A replay cannot wait: what needs a timer stays off, as it would without one.
    services.SetTimers(false);
    tavlo::programs::JsonEventWriter writer(out);
    const tavlo::iRC* component = nullptr;
    MessageWriter messageWriter(component, out);
    tavlo::IrcEventsFanout sinks{messages ? &messageWriter : nullptr, &writer};
    tavlo::iRC irc(services, &sinks);
    component = &irc;
    irc.SetNick(nick);
    irc.SetStateTracking(state);
    writer.SetTagSource([&irc] { return irc.Tags(); });
    writer.SetBatchSource([&irc] { return irc.CurrentBatch(); });
    writer.SetLabelSource([&irc] { return irc.CurrentLabel(); });
    irc.AssumeAcknowledged(capabilities);
    // Not through Connect: registration would need more settings and would put
    // USER and NICK lines in front of the replies the input provokes.
    tavlo::testing::FakeSocket& server = services.Socket(0);
    server.SetState(tavlo::platform::SocketState::Connected);
    server.OnSentLine([&writer](std::string_view line) { writer.WriteSent(line); });

    Feeder feeder(server, chunk);
    std::string buffer(kReadSize, '\0');
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return Fail(kUsageError, "cannot read " + (input == "-" ? std::string("standard input") : input) + ": " +
                                     std::strerror(errno));
      }
      if (got == 0) break;
      feeder.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      // Output keeps pace with input that trickles in through a pipe.
      if (!toGolden) std::cout.flush();
    }
    feeder.Finish();
    if (state) {
      std::string record;
      tavlo::programs::AppendStateRecord(record, irc.State(), irc.Nick());
      record.push_back('\n');
      out << record;
    }
    if (server.State() == tavlo::platform::SocketState::Connected) server.PeerClose();
  } catch (const std::exception& e) {
    return Fail(1, e.what());
  }

  if (toGolden) {
    std::vector<std::string> lines;
    std::istringstream made(records.str());
    for (std::string line; std::getline(made, line);) lines.push_back(line);
    if (!updateGolden.empty()) {
      try {
        tavlo::testing::WriteLines(updateGolden, lines);
      } catch (const std::exception& e) {
        return Fail(1, e.what());
      }
      return 0;
    }
    const std::string diff = tavlo::testing::UnifiedDiff(golden, lines, checkGolden, "this run");
    if (diff.empty()) return 0;
    std::cout << diff;
    std::cout.flush();
    return kRecordsDiffer;
  }
  std::cout.flush();
  if (!std::cout) return Fail(1, "cannot write the output");
  return 0;
}
