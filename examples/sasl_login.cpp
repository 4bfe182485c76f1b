// Logs in with SASL PLAIN, asks for server-time and message tags, and prints
// each channel message with the server's time for it.
//   sasl_login ACCOUNT PASSWORD_FILE [host [+port]]   (irc.example.org +6697)
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

struct Host : tavlo::IrcEvents {
  tavlo::platform::AsioEventLoop* loop = nullptr;
  tavlo::iRC* irc = nullptr;
  void SaslResult(std::int16_t number, std::string_view account, std::string_view message) override {
    std::cout << number << ' ' << account << ' ' << message << '\n';
    if (number == 903) return;
    irc->Disconnect();  // this host will not stay on without its account;
    loop->Stop();       // Disconnect raises no event, so nothing else would end the loop
  }
  void ConnectionClosed(std::string_view reason) override {
    std::cout << "closed: " << reason << '\n';
    loop->Stop();
  }
  void ChannelChat(std::string_view who, std::string_view, std::string_view channel,
                   std::string_view text) override {
    const auto when = irc->ServerTime();  // the server's time of the message, when it sent one
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when.value_or(std::chrono::system_clock::now()));
    std::cout << std::ctime(&seconds) << channel << " <" << who << "> " << text << " "
              << irc->Tag("msgid").value_or("") << '\n';
  }
};

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sasl_login ACCOUNT PASSWORD_FILE [host [+port]]\n";
    return 2;
  }
  std::string password;
  std::getline(std::ifstream(argv[2]), password);  // a secret never comes from the command line
  tavlo::platform::AsioEventLoop loop;
  Host host;
  tavlo::iRC irc(loop, &host);
  host.loop = &loop;
  host.irc = &irc;
  irc.SetNick("tavlologin"); irc.SetEmail("tavlo"); irc.SetRealName("Tavlo login");

  irc.SetCapabilities({"server-time", "message-tags"});    // CAP LS 302, CAP REQ for those offered
  irc.SetSaslPlain(argv[1], std::move(password));          // taken into a tavlo::Secret, the string wiped;
  // or SetSaslExternal() with a client certificate,
  // loop.SetClientCertificate("/etc/mybot/bot.crt", "/etc/mybot/bot.key");
  // irc.SetServerPassword(bouncerPassword);               // PASS before USER and NICK
  irc.SetLivenessCheck(tavlo::LivenessPolicy{std::chrono::seconds(120), std::chrono::seconds(60)});
  irc.Connect(argc > 3 ? argv[3] : "irc.example.org", argc > 4 ? argv[4] : "+6697");
  loop.Run();
}
