// docs/testing.md's clock recipes: timers run on the kit's virtual clock,
// which moves only when the test says so. Exit 0 when all hold.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <tavlo/tavlo.hpp>
#include <tavlo/testing.hpp>

using namespace std::chrono_literals;
namespace kit = tavlo::testing;

int failures = 0;
void Check(bool holds, const std::string& what) {
  if (holds) return;
  std::cerr << "FAIL: " << what << "\n";
  ++failures;
}

// A host that reconnects 30 s after a lost connection, on a timer of its services.
struct Reconnecting : tavlo::IrcEvents {
  tavlo::iRC irc;
  std::unique_ptr<tavlo::platform::Timer> retry;
  explicit Reconnecting(tavlo::platform::Services& services) : irc(services, this), retry(services.CreateTimer()) {
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo bot");
  }
  void ConnectionClosed(std::string_view) override {
    retry->Start(30s, [this] { irc.Connect("irc.test", "6667"); });
  }
};

void FloodControl() {
  kit::FakeServices services;
  kit::ScriptedServer server(services);
  Reconnecting host(services);
  host.irc.SetFloodControl(true);  // 5 lines at once, then one every 2 s
  host.irc.Connect("irc.test", "6667");
  server.WaitForRegistration();
  const auto start = services.Now();
  for (int i = 1; i <= 20; ++i) host.irc.PrivateChat("alice", "line " + std::to_string(i));
  Check(!server.WaitForSent("line 20$"), "the 20th line waits");
  Check(server.WaitForSent("line 20$", 1min).has_value(), "and goes out in time");
  Check(services.Now() - start == 30s, "after 15 lines of 2 s each, to the tick");
}

void ReconnectAfterThrottling() {
  kit::FakeServices services;
  kit::ScriptedServer server(services, kit::scenarios::ThrottlesReconnects(2));
  Reconnecting host(services);
  host.irc.Connect("irc.test", "6667");
  Check(!server.WaitForRegistration(29s), "no second try before 30 s");
  Check(server.WaitForRegistration(1min), "registered at the third connection");
  Check(server.Connections() == 3, "three connections");
}

int main() {
  FloodControl();
  ReconnectAfterThrottling();
  if (failures == 0) std::cout << "ok: timers on the virtual clock\n";
  return failures == 0 ? 0 : 1;
}
