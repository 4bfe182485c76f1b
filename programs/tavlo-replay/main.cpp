// tavlo-replay: plays recorded server bytes to an iRC component and writes
// every event it raises and every line it sends as one JSON object per line.
// Recorded sessions from real servers, replayed through this tool, are the
// component's end-to-end expectations; the tool is also a quick way to see
// what the component makes of a line a server sent.

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "tavlo/irc.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/time_zone.hpp"
#include "convert/decimal_number.hpp"
#include "programs/common/json_event_writer.hpp"
#include "programs/common/state_record.hpp"
#include "tavlo/testing/fake_services.hpp"

namespace {

constexpr int kUsageError = 2;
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

  std::ios::sync_with_stdio(false);
  std::unique_ptr<tavlo::platform::TimeZone> zone;
  if (offsetOption->count() > 0)
    zone = std::make_unique<tavlo::platform::FixedTimeZone>(-utcOffset);
  else
    zone = std::make_unique<tavlo::platform::SystemTimeZone>();

  try {
    tavlo::testing::FakeServices services(std::move(zone));
    tavlo::programs::JsonEventWriter writer(std::cout);
    tavlo::iRC irc(services, &writer);
    irc.SetNick(nick);
    irc.SetStateTracking(state);
    writer.SetTagSource([&irc] { return irc.Tags(); });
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
      std::cout.flush();
    }
    feeder.Finish();
    if (state) {
      std::string record;
      tavlo::programs::AppendStateRecord(record, irc.State(), irc.Nick());
      record.push_back('\n');
      std::cout << record;
    }
    if (server.State() == tavlo::platform::SocketState::Connected) server.PeerClose();
  } catch (const std::exception& e) {
    return Fail(1, e.what());
  }

  std::cout.flush();
  if (!std::cout) return Fail(1, "cannot write the output");
  return 0;
}
