// Prints what the server says it supports (its 005 replies) once it has
// welcomed us.   server_support [host [port]]   (127.0.0.1 6667)
#include <iostream>
#include <optional>
#include <string>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

struct Events : tavlo::IrcEvents {
  tavlo::platform::AsioEventLoop& loop;
  tavlo::iRC irc{loop, this};
  explicit Events(tavlo::platform::AsioEventLoop& l) : loop(l) {}

  void Registered(std::string_view, std::string_view) override { irc.SendRaw("VERSION"); }
  void ReadData(std::string_view, std::string_view command, std::string_view, std::string_view) override {
    if (command == "351") Show();  // the answer to VERSION: every 005 reply has arrived
  }
  void Show() {
    const tavlo::ServerSupportMap& tokens = irc.ServerSupport();     // std::map<std::string, std::string>
    std::optional<std::string> nicklen = irc.ServerSupportValue("NICKLEN");  // "30" on InspIRCd, "9" on ngIRCd
    bool same = irc.SameNick("[bot]", "{BOT}");                      // true under rfc1459
    std::string mask = irc.UserHost();                              // "~bot@host.example", once the server said
    for (const auto& [key, value] : tokens) std::cout << key << '=' << value << '\n';
    std::cout << "NICKLEN " << nicklen.value_or("(none)") << ", [bot] and {BOT} are "
              << (same ? "one nick" : "two nicks") << ", we are " << mask << '\n';
    irc.Disconnect();
    loop.Stop();
  }
};

int main(int argc, char** argv) {
  tavlo::platform::AsioEventLoop loop;
  Events events(loop);
  events.irc.SetNick("tavlosupport");
  events.irc.SetEmail("tavlo");
  events.irc.SetRealName("Tavlo support");
  events.irc.Connect(argc > 1 ? argv[1] : "127.0.0.1", argc > 2 ? argv[2] : "6667");
  loop.Run();
}
