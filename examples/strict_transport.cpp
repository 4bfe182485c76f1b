// docs/library.md's Strict Transport Security, tried on the testing kit: a
// plain server offering sts=port=6697, its TLS twin storing a policy, and a
// later start that goes to TLS at once. Exit 0 when all of it held.
#include <chrono>
#include <iostream>
#include <vector>

#include <tavlo/tavlo.hpp>
#include <tavlo/testing.hpp>

using namespace std::chrono_literals;

// What a host keeps between runs: the policies StsPolicies() gave it last time.
std::vector<tavlo::StsHostPolicy> saved;

void ConnectWithSts(tavlo::iRC& irc) {
  irc.SetStsPolicy(tavlo::StsSettings{});  // maxHosts 64, maxDuration 366 days
  irc.SetStsPolicies(saved);               // those of the last run, lapsed ones passed by
  irc.Connect("irc.example.org", "6667");  // plain text only while no policy names the host
}

void SavePolicies(const tavlo::iRC& irc) {
  saved = irc.StsPolicies();  // host, port, expires (wall clock), duration
}

int main() {
  tavlo::testing::FakeServices services;
  tavlo::testing::ServerScript plainScript, tlsScript;
  plainScript.capabilities = {"sts=port=6697,duration=300"};
  tlsScript.capabilities = {"sts=port=6697,duration=300"};
  tavlo::testing::ScriptedServer plain(services, plainScript, "irc.example.org", 6667);
  tavlo::testing::ScriptedServer secure(services, tlsScript, "irc.example.org", 6697);
  for (int run = 1; run <= 2; ++run) {
    tavlo::iRC irc(services);
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo bot");
    ConnectWithSts(irc);
    if (!secure.WaitForRegistration(10s) || !irc.ServerSocket().Tls()) {
      std::cerr << "FAIL: run " << run << " did not end up on TLS\n";
      return 1;
    }
    SavePolicies(irc);
  }
  if (plain.Connections() != 1 || saved.size() != 1) {
    std::cerr << "FAIL: " << plain.Connections() << " plain connections, " << saved.size() << " policies\n";
    return 1;
  }
  std::cout << "ok: one plain connection, then TLS; policy for " << saved[0].host << " port " << saved[0].port << "\n";
  return 0;
}
