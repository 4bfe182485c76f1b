#pragma once
// The bot's nick, one part of the bot: the nick it wants, and the stand-ins
// it takes while a server says that one is taken. The component's regain
// policy wins the wanted nick back later.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavlo::bot {

class BotNick {
 public:
  enum class Stage {
    Wanted,   // asking for, or holding, the nick it was given
    StandIn,  // the wanted nick was taken at registration: a numbered stand-in
  };

  void Want(std::string nick) { wanted_ = std::move(nick); }
  const std::string& Wanted() const { return wanted_; }
  Stage CurrentStage() const { return stage_; }

  // A new connection asks for the wanted nick again.
  const std::string& Connecting() {
    stage_ = Stage::Wanted;
    attempt_ = 0;
    return wanted_;
  }
  // The NICKLEN of a server's 005. Kept across connections: a 433 comes
  // before the 005 of its own connection, and the servers of one network
  // share their limits.
  void ServerNickLength(std::string_view value);
  // The server refused the nick asked for as taken (433): the next stand-in.
  std::string Taken();
  // The component's regain policy won the wanted nick back.
  void Regained() { stage_ = Stage::Wanted; }

 private:
  std::string wanted_;
  Stage stage_ = Stage::Wanted;
  unsigned attempt_ = 0;
  std::optional<std::size_t> length_;
};

}  // namespace tavlo::bot
