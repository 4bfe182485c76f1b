#pragma once
// A plain blocking IRC client for tests: a user of a real server, or a probe
// that asks whether a fixture is ready. Every wait is bounded; PINGs are
// answered while it reads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::testing {

class RawIrcClient {
 public:
  // Connects to 127.0.0.1:port; throws std::system_error when it cannot.
  explicit RawIrcClient(std::uint16_t port);
  ~RawIrcClient();
  RawIrcClient(const RawIrcClient&) = delete;
  RawIrcClient& operator=(const RawIrcClient&) = delete;

  void Send(std::string_view line);
  // The next line holding `needle`, reading for at most `timeout`; nothing
  // when the time runs out or the server closes.
  std::optional<std::string> WaitFor(std::string_view needle, std::chrono::milliseconds timeout);
  // The next line that satisfies `match`, likewise.
  std::optional<std::string> WaitForLine(const std::function<bool(std::string_view)>& match,
                                         std::chrono::milliseconds timeout);
  // NICK and USER, then the wait for the welcome ("001").
  bool Register(const std::string& nick, std::chrono::milliseconds timeout);
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::optional<std::string> NextLine(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace tavlo::testing
