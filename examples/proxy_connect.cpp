// Connects with TLS through a SOCKS5 proxy that wants a login, and says why
// when the connection ends (a refusal of the proxy's included).
//   PROXY_PASSWORD=... proxy_connect   (the proxy at 127.0.0.1 port 1080)
#include <chrono>
#include <cstdlib>
#include <iostream>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

struct Events : tavlo::IrcEvents {
  void Registered(std::string_view nick, std::string_view server) override {
    std::cout << "registered as " << nick << " on " << server << '\n';
  }
  void ConnectionClosed(std::string_view reason) override { std::cout << reason << '\n'; }
};

int main() {
  Events events;
  tavlo::platform::AsioEventLoop loop;
  tavlo::platform::ProxySettings proxy;
  proxy.kind = tavlo::platform::ProxyKind::Socks5;  // or HttpConnect
  proxy.host = "127.0.0.1";
  proxy.port = 1080;
  proxy.user = "bot";                               // empty: no login
  proxy.password = tavlo::Secret(std::getenv("PROXY_PASSWORD"));
  loop.SetProxy(std::move(proxy));                  // throws std::invalid_argument for unusable settings
  tavlo::iRC irc(loop, &events);
  irc.SetNick("tavloproxy"); irc.SetEmail("tavlo"); irc.SetRealName("Tavlo through a proxy");
  irc.Connect("irc.example.org", "+6697");          // the proxy resolves the name; TLS runs through the tunnel
  loop.RunFor(std::chrono::seconds(30));
}
