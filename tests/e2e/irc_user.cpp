#include "irc_user.hpp"

namespace tavlo::testing {

std::optional<std::string> IrcUser::WaitForLine(const std::function<bool(std::string_view)>& match,
                                                std::chrono::milliseconds timeout) {
  return connection_->ReadLine(match, timeout, [this](std::string_view line) {
    if (line.starts_with("PING ")) SendLine("PONG " + std::string(line.substr(5)));
  });
}

bool IrcUser::Register(std::string_view nick, std::chrono::milliseconds timeout) {
  SendLine("NICK " + std::string(nick));
  SendLine("USER " + std::string(nick) + " 0 * :scripted peer");
  return WaitForLine([](std::string_view line) { return line.find(" 001 ") != std::string_view::npos; }, timeout)
      .has_value();
}

}  // namespace tavlo::testing
