// A bot that stays on the network by itself: it reconnects with backoff over
// two servers, joins its channels after every welcome, rejoins after a KICK
// and wins its nick back.   network_policies [host [port]]   (127.0.0.1 6667)
#include <chrono>
#include <string>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

void StayOnTheNetwork(tavlo::iRC& irc) {
  tavlo::ReconnectPolicy reconnect;         // the defaults, as listed below
  reconnect.servers = {{"irc.a.example", "+6697"}, {"irc.b.example", "+6697"}};
  reconnect.channels = {"#tavlo", "#secret key"};
  irc.SetReconnectPolicy(reconnect);
  irc.SetRejoinPolicy(tavlo::RejoinPolicy{});          // rejoin after a KICK
  irc.SetNickRegainPolicy(tavlo::NickRegainPolicy{});  // win our nick back
  irc.Connect("irc.a.example", "+6697");
}

int main(int argc, char** argv) {
  tavlo::platform::AsioEventLoop loop;
  tavlo::IrcEvents events;
  tavlo::iRC irc(loop, &events);
  irc.SetNick("tavlostay");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo bot");
  if (argc > 1) {
    // The same policies against a server of the caller's choice.
    tavlo::ReconnectPolicy reconnect;
    reconnect.servers = {{argv[1], argc > 2 ? argv[2] : "6667"}};
    reconnect.channels = {"#tavlo"};
    irc.SetReconnectPolicy(reconnect);
    irc.SetRejoinPolicy(tavlo::RejoinPolicy{});
    irc.SetNickRegainPolicy(tavlo::NickRegainPolicy{});
    irc.Connect(argv[1], argc > 2 ? argv[2] : "6667");
  } else {
    StayOnTheNetwork(irc);
  }
  loop.RunFor(std::chrono::seconds(5));
  irc.Disconnect();
}
