// docs/testing.md's golden-file recipe: a session's records kept in a file
// and held against every later run.
//   testing_golden GOLDEN [--update]   exit 0: the same records; 1: the diff
#include <iostream>
#include <string>

#include <tavlo/tavlo.hpp>
#include <tavlo/testing.hpp>

namespace kit = tavlo::testing;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: testing_golden GOLDEN [--update]\n";
    return 2;
  }
  const bool update = argc > 2 && std::string(argv[2]) == "--update";

  kit::FakeServices services;
  kit::ScriptedServer server(services);
  kit::EventRecorder events{"RawData", "MOTD"};
  tavlo::iRC irc(services, &events);
  events.RecordSentLines(services.Socket(0));  // the lines it sends, among the events
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo bot");
  irc.Connect("irc.test", "6667");
  server.WaitForRegistration();
  server.SayAs("alice", "PRIVMSG bot :hello");
  server.SayAs("alice", "JOIN #tavlo");

  const std::string diff = kit::CheckGolden(argv[1], events.Records(), update);
  if (diff.empty()) return 0;
  std::cerr << diff;
  return 1;
}
