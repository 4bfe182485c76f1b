// A whole bot: joins a channel once the server has welcomed it and answers
// "!ping" there.   first_bot [host [port [channel]]]   (127.0.0.1 6667 #tavlo)
#include <string>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

struct Bot : tavlo::IrcEvents {
  tavlo::platform::AsioEventLoop& loop;
  tavlo::iRC irc{loop, this};
  std::string channel;

  Bot(tavlo::platform::AsioEventLoop& l, std::string c) : loop(l), channel(std::move(c)) {}

  void Registered(std::string_view, std::string_view) override { irc.Join(channel); }
  void ChannelChat(std::string_view who, std::string_view, std::string_view where,
                   std::string_view text) override {
    if (text == "!ping") irc.ChannelChat(where, std::string(who) + ": pong");
  }
  void ConnectionClosed(std::string_view) override { loop.Stop(); }
};

int main(int argc, char** argv) {
  tavlo::platform::AsioEventLoop loop;
  Bot bot(loop, argc > 3 ? argv[3] : "#tavlo");
  bot.irc.SetNick("tavlobot");
  bot.irc.SetEmail("tavlo");
  bot.irc.SetRealName("Tavlo bot");
  bot.irc.Connect(argc > 1 ? argv[1] : "127.0.0.1", argc > 2 ? argv[2] : "6667");
  loop.Run();
}
