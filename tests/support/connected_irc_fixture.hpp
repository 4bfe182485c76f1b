#pragma once
// A component whose server socket reads connected, fed one line at a time,
// with every event but RawData recorded.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "recording_events.hpp"

namespace tavlo::testing {

using Events = std::vector<std::string>;

struct Row {
  std::string line;  // control bytes may be written ^A
  Events events;
};

class ConnectedIrcTest : public ::testing::Test {
 protected:
  explicit ConnectedIrcTest(std::string nick = "me", std::int32_t biasMinutes = -60)
      : services(biasMinutes), events{"RawData"}, irc(services, &events), server(services.Socket(0)) {
    irc.SetNick(nick);
    server.SetState(platform::SocketState::Connected);
    // The tables check each line's core events; the events a line
    // raises after them have tables of their own (line_extensions_test).
    events.IgnoreLineExtensions();
  }

  // The events that one line raised.
  Events Feed(std::string_view line) {
    server.Arrive(RecordingEvents::Unescape(line) + "\r\n");
    return events.Take();
  }
  // Each row's line, with `linePrefix` in front, raises exactly its events.
  void ExpectRows(const std::vector<Row>& rows, std::string_view linePrefix = {}) {
    for (const Row& row : rows) EXPECT_EQ(Feed(std::string(linePrefix) + row.line), row.events) << row.line;
  }
  // The same, for replies the component only reports: it answers none of them.
  void ExpectRowsAndNothingSent(const std::vector<Row>& rows, std::string_view linePrefix = {}) {
    ExpectRows(rows, linePrefix);
    EXPECT_TRUE(server.SentLines().empty());
  }

  FakeServices services;
  RecordingEvents events;
  iRC irc;
  FakeSocket& server;
};

}  // namespace tavlo::testing
