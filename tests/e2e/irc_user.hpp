#pragma once
// A scripted user of a real IRC server on 127.0.0.1: registers, writes raw
// lines and waits for the lines it expects, answering the server's PINGs on
// the way. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scripted_peer.hpp"

namespace tavlo::testing {

class IrcUser {
 public:
  // Connects to 127.0.0.1:port; throws std::system_error when it cannot.
  explicit IrcUser(std::uint16_t port) : connection_(reliability::PeerConnection::Connect(port)) {}

  bool SendLine(std::string_view line) { return connection_->Send(std::string(line) + "\r\n"); }
  // The next line (without CR LF) that satisfies `match`; nothing at the
  // timeout or when the connection ends.
  std::optional<std::string> WaitForLine(const std::function<bool(std::string_view)>& match,
                                         std::chrono::milliseconds timeout);
  // NICK and USER, then waits for the welcome; false when it does not come.
  bool Register(std::string_view nick, std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<reliability::PeerConnection> connection_;
};

}  // namespace tavlo::testing
