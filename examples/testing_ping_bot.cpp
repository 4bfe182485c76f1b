// A bot that answers "!ping" with "NICK: pong", and its test through the
// testing kit's scripted server: no network, no threads, no test framework.
//   g++ test.cpp $(pkg-config --cflags --libs tavlo-testing) -o test && ./test
#include <iostream>
#include <optional>
#include <string>

#include <tavlo/tavlo.hpp>
#include <tavlo/testing.hpp>

// The bot, as a real host runs it on an AsioEventLoop.
struct PingBot : tavlo::IrcEvents {
  tavlo::iRC irc;
  explicit PingBot(tavlo::platform::Services& services) : irc(services, this) {}

  void Registered(std::string_view, std::string_view) override { irc.Join("#tavlo"); }
  void ChannelChat(std::string_view who, std::string_view, std::string_view where,
                   std::string_view text) override {
    if (text == "!ping") irc.ChannelChat(where, std::string(who) + ": pong");
  }
};

// Its test: exit 0 when the bot is right, 1 with a message when it is not.
int main() {
  tavlo::testing::FakeServices services;            // sockets, timers and a clock, all in memory
  tavlo::testing::ScriptedServer server(services);  // takes every connection and registers it
  PingBot bot(services);
  bot.irc.SetNick("pingbot");
  bot.irc.SetEmail("tavlo");
  bot.irc.SetRealName("Ping bot");
  bot.irc.Connect("irc.test", "6667");

  if (!server.WaitForSent("^JOIN #tavlo$")) {
    std::cerr << "FAIL: the bot did not join #tavlo\n";
    return 1;
  }
  server.SayAs("alice", "PRIVMSG #tavlo :!ping");
  const std::optional<std::string> reply = server.WaitForSent("^PRIVMSG ");
  if (reply != "PRIVMSG #tavlo :alice: pong") {
    std::cerr << "FAIL: wanted 'PRIVMSG #tavlo :alice: pong', the bot sent '"
              << reply.value_or("nothing") << "'\n";
    return 1;
  }
  std::cout << "ok: the bot answers !ping\n";
  return 0;
}
