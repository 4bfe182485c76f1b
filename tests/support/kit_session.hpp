#pragma once
// A component on the testing kit's scripted server, its events recorded with
// RawData and the MOTD left out: the session the kit's own tests start from.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"

namespace tavlo::testing {

struct KitSession {
  explicit KitSession(ServerScript script) : server(services, std::move(script)) {
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
  }
  std::vector<std::string> Json(std::string_view event) const { return ToJsonLines(recorder.Of(event)); }

  FakeServices services;
  ScriptedServer server;
  EventRecorder recorder{"RawData", "MOTD"};
  iRC irc{services, &recorder};
};

}  // namespace tavlo::testing
