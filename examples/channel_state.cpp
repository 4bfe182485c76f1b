// Joins a channel with state tracking on and says who is in it, with their
// prefix modes and accounts, once the server's NAMES list has arrived.
//   channel_state [host [port [channel]]]   (127.0.0.1 6667 #tavlo)
#include <iostream>
#include <string>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

struct Events : tavlo::IrcEvents {
  tavlo::platform::AsioEventLoop& loop;
  tavlo::iRC irc{loop, this};
  std::string channel;
  Events(tavlo::platform::AsioEventLoop& l, std::string c) : loop(l), channel(std::move(c)) {}

  void Registered(std::string_view, std::string_view) override { irc.SendRaw("JOIN " + channel); }
  // The whole list is in the state by the time its end (366) is reported.
  void NAMES(std::string_view name, std::string_view) override {
    const auto room = irc.State().Channel(name);
    if (!room) return;
    room->ForEachMember([](const tavlo::UserView& user, std::string_view prefixes) {
      std::cout << prefixes << user.Nick() << (user.Account().empty() ? "" : " (" + std::string(user.Account()) + ")")
                << (user.Away() ? " away" : "") << '\n';
    });
    std::cout << room->MemberCount() << " in " << room->Name() << ", topic: " << room->Topic() << '\n';
    irc.Disconnect();
    loop.Stop();
  }
  // A departing user is still in the state while its Part is handled.
  void Part(std::string_view nick, std::string_view, std::string_view, std::string_view) override {
    if (const auto user = irc.State().User(nick)) std::cout << user->Nick() << " left, was " << user->Host() << '\n';
  }
};

int main(int argc, char** argv) {
  tavlo::platform::AsioEventLoop loop;
  Events events(loop, argc > 3 ? argv[3] : "#tavlo");
  events.irc.SetNick("tavlostate");
  events.irc.SetEmail("tavlo");
  events.irc.SetRealName("Tavlo state");
  events.irc.SetStateTracking(true);
  events.irc.Connect(argc > 1 ? argv[1] : "127.0.0.1", argc > 2 ? argv[2] : "6667");
  loop.Run();
}
