// docs/testing.md's scenario recipes: each canned server behaviour is one
// call, and the host's answer to it is checked. Exit 0 when all hold.
#include <chrono>
#include <iostream>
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

// The host under test: one component, its events recorded.
struct Host {
  kit::EventRecorder events{"RawData", "MOTD"};
  tavlo::iRC irc;
  explicit Host(tavlo::platform::Services& services) : irc(services, &events) {
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo bot");
  }
};

void SaslRefused() {
  kit::FakeServices services;
  kit::ScriptedServer server(services, kit::scenarios::SaslFails());
  Host host(services);
  host.irc.SetSaslPlain("bot", "not-the-password");
  host.irc.Connect("irc.test", "6667");
  server.WaitForRegistration();
  const auto results = host.events.Of("SaslResult");
  Check(results.size() == 1 && results[0].ToJson() ==
            R"({"event":"SaslResult","Number":904,"Account":"","Message":"SASL authentication failed"})",
        "a refused login is reported once, as 904");
}

void NickTaken() {
  kit::FakeServices services;
  kit::ScriptedServer server(services, kit::scenarios::NickInUse("bot"));
  Host host(services);
  host.irc.Connect("irc.test", "6667");
  Check(!server.WaitForRegistration(), "the server does not register a nick in use");
  Check(host.events.Of("Error").at(0).Text("ErrorMessage") == "* bot Nickname is already in use",
        "the 433 reaches the host");
}

void Netsplit() {
  kit::FakeServices services;
  kit::ScriptedServer server(services, kit::scenarios::OffersBatches());
  Host host(services);
  host.irc.SetCapabilities({"batch", "message-tags"});
  host.irc.Connect("irc.test", "6667");
  server.WaitForRegistration();
  server.Netsplit({"alice", "carol"}, "hub.test", "leaf.test");
  Check(host.events.Of("Disconnect").size() == 2, "both users of the split quit");
}

void PingsUnanswered() {
  kit::FakeServices services;
  kit::ScriptedServer server(services);
  Host host(services);
  host.irc.SetLivenessCheck(tavlo::LivenessPolicy{60s, 30s});
  host.irc.Connect("irc.test", "6667");
  server.WaitForRegistration();
  server.StopAnsweringPings();
  services.Advance(60s);  // quiet for a minute: the component asks
  Check(server.WaitForSent("^PING ").has_value(), "a quiet server is asked for a sign of life");
  services.Advance(30s);  // and gets none
  Check(!host.irc.IsConnected(), "a server that does not answer is left");
}

void CaseMappings() {
  for (std::string_view mapping : kit::scenarios::kCaseMappings) {
    kit::FakeServices services;
    kit::ScriptedServer server(services, kit::scenarios::CaseMapping(mapping));
    Host host(services);
    host.irc.Connect("irc.test", "6667");
    server.WaitForRegistration();
    const bool rfc1459 = mapping == "rfc1459" || mapping == "strict-rfc1459";
    Check(host.irc.SameNick("bot[1]", "BOT{1}") == rfc1459, "[ and { under " + std::string(mapping));
  }
}

int main() {
  SaslRefused();
  NickTaken();
  Netsplit();
  PingsUnanswered();
  CaseMappings();
  if (failures == 0) std::cout << "ok: every scenario\n";
  return failures == 0 ? 0 : 1;
}
