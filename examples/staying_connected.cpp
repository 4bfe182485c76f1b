// docs/library.md's reconnect, rejoin and nick-regain policies, tried on the
// testing kit: a server that throttles the first connection, waited out on
// the virtual clock. Exit 0 when the component got back in and rejoined.
#include <chrono>
#include <iostream>

#include <tavlo/tavlo.hpp>
#include <tavlo/testing.hpp>

using namespace std::chrono_literals;

void StayConnected(tavlo::iRC& irc) {
  tavlo::ReconnectPolicy reconnect;         // the defaults, as listed below
  reconnect.servers = {{"irc.a.example", "+6697"}, {"irc.b.example", "+6697"}};
  reconnect.channels = {"#tavlo", "#secret key"};
  irc.SetReconnectPolicy(reconnect);
  irc.SetRejoinPolicy(tavlo::RejoinPolicy{});          // rejoin after a KICK
  irc.SetNickRegainPolicy(tavlo::NickRegainPolicy{});  // win our nick back
  irc.Connect("irc.a.example", "+6697");
}

int main() {
  tavlo::testing::FakeServices services;
  tavlo::testing::ScriptedServer server(services, tavlo::testing::scenarios::ThrottlesReconnects(1));
  tavlo::iRC irc(services);
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo bot");
  StayConnected(irc);
  if (!server.WaitForRegistration(10min) || !server.WaitForSent("^JOIN #secret key$", 1s)) {
    std::cerr << "FAIL: not back in #secret after a throttled connection\n";
    return 1;
  }
  std::cout << "ok: back after " << server.Connections() << " connections\n";
  return 0;
}
