#pragma once
// irssi 1.4, a real IRC client, run headless in a private tmux server: it
// connects to a server on 127.0.0.1, takes DCC SEND offers by itself into a
// folder (and resumes a file that is already there in part), takes DCC CHAT
// offers, and types what the test tells it to.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavlo::testing {

class IrssiUser {
 public:
  static bool Available();

  // Starts irssi as `nick` on 127.0.0.1:port; files go to `downloads`.
  IrssiUser(const std::filesystem::path& home, std::uint16_t port, const std::string& nick,
            const std::filesystem::path& downloads);
  ~IrssiUser();  // ends its tmux server, and irssi with it
  IrssiUser(const IrssiUser&) = delete;
  IrssiUser& operator=(const IrssiUser&) = delete;

  // Waits until the server has welcomed it.
  bool WaitRegistered(std::chrono::milliseconds timeout);
  // Types a line into irssi, as a user at its prompt would.
  void Type(const std::string& line);
  // What its window shows now.
  std::string Screen();

 private:
  int Tmux(std::vector<std::string> args, const std::string& output = "");
  std::filesystem::path home_;
  std::string socket_;
};

}  // namespace tavlo::testing
