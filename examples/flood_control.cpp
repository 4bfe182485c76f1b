// Posts a report to #ops at a pace the server accepts, then leaves once the
// last line has gone out.   flood_control [host [port]]   (127.0.0.1 6667)
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

std::size_t SendReport(tavlo::iRC& irc, const std::vector<std::string>& report) {
  irc.SetFloodControl(true);                                            // 5 lines, then 1 every 2 s
  irc.SetFloodControl(tavlo::FloodPolicy{10, std::chrono::milliseconds(1000)});
  for (const auto& line : report) irc.ChannelChat("#ops", line);        // paced, in order
  std::size_t waiting = irc.QueuedLines();
  std::uint64_t lost = irc.DroppedQueuedLines();                        // beyond the queue's caps
  // Twenty lines are far below the caps: none is lost, all wait their turn.
  return lost == 0 ? waiting : 0;
}

struct Reporter : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  bool sent = false;
  void Registered(std::string_view, std::string_view) override {
    irc->Join("#ops");
    std::vector<std::string> report;
    for (int i = 1; i <= 20; ++i) report.push_back("report line " + std::to_string(i));
    SendReport(*irc, report);
    sent = true;
  }
};

int main(int argc, char** argv) {
  tavlo::platform::AsioEventLoop loop;
  Reporter reporter;
  tavlo::iRC irc(loop, &reporter);
  reporter.irc = &irc;
  irc.SetNick("tavloreport");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo report");
  irc.Connect(argc > 1 ? argv[1] : "127.0.0.1", argc > 2 ? argv[2] : "6667");
  // A bounded wait: the queue drains, or the server never answers.
  for (int i = 0; i < 600 && !(reporter.sent && irc.QueuedLines() == 0); ++i)
    loop.RunFor(std::chrono::milliseconds(100));
  irc.Quit("report sent");
  irc.Disconnect();
}
