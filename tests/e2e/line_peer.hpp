#pragma once
// A plain TCP peer on 127.0.0.1 for the end-to-end tests: a scripted IRC
// server or client that writes raw bytes and reads lines, every wait bounded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::testing {

class LinePeer {
 public:
  // Connects to 127.0.0.1:port; throws std::system_error when it cannot.
  static LinePeer Connect(std::uint16_t port);
  explicit LinePeer(int fd) : fd_(fd) {}
  LinePeer(LinePeer&& other) noexcept;
  LinePeer& operator=(LinePeer&&) = delete;
  LinePeer(const LinePeer&) = delete;
  ~LinePeer();

  // Writes all of `bytes`; false when the other side is gone.
  bool Send(std::string_view bytes);
  bool SendLine(std::string_view line) { return Send(std::string(line) + "\r\n"); }
  // Reads lines (without CR LF) until one satisfies `match`, answering server
  // PINGs on the way when `answerPings`; the line, or nothing at the timeout
  // or when the connection ends.
  std::optional<std::string> WaitForLine(const std::function<bool(std::string_view)>& match,
                                         std::chrono::milliseconds timeout, bool answerPings = true);
  // Reads exactly `count` bytes, or fewer when the timeout passes first.
  std::string ReadBytes(std::size_t count, std::chrono::milliseconds timeout);
  // NICK and USER, then waits for the welcome; false when it does not come.
  bool Register(std::string_view nick, std::chrono::milliseconds timeout);
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // Waits for readable data up to `deadline`; false on timeout or end.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

class LineListener {
 public:
  // Listens on 127.0.0.1 on a port the system picks.
  LineListener();
  ~LineListener();
  LineListener(const LineListener&) = delete;
  LineListener& operator=(const LineListener&) = delete;

  std::uint16_t Port() const { return port_; }
  std::optional<LinePeer> Accept(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tavlo::testing
