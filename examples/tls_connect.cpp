// Connects with TLS and says why when the connection ends.
//   tls_connect   (irc.example.org, port 6697, a private CA in /etc/mynet/ca.pem)
#include <chrono>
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
  loop.AddTrustedCertificates("/etc/mynet/ca.pem");  // optional: a private network's CA, beside the system store
  tavlo::iRC irc(loop, &events);
  irc.SetNick("tavlotls"); irc.SetEmail("tavlo"); irc.SetRealName("Tavlo over TLS");
  irc.SetHost("irc.example.org");
  irc.SetPort("+6697");
  irc.Connect();
  // Only for a self-signed test server (encrypted, not authenticated); never the default:
  // loop.SetTlsVerification(false);
  loop.RunFor(std::chrono::seconds(30));
}
