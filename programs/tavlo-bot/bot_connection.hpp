#pragma once
// The bot's connection to its server, one part of the bot: the attempts,
// the wait for the welcome, logins refused for good, and leaving politely.
// One state says where it stands; every event and timer reads that state
// alone. Reconnecting after a loss is the component's (its ReconnectPolicy):
// this part starts each attempt it begins, and gives an attempt up.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavlo/irc.hpp"
#include "tavlo-bot/bot_config.hpp"
#include "tavlo-bot/bot_sender.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/login_refusals.hpp"

namespace tavlo::bot {

class BotConnection {
 public:
  enum class State {
    Idle,        // not started
    Connecting,  // an attempt is under way, without the server's welcome yet
    Registered,  // welcomed: on the network
    Waiting,     // the attempt is over; the component's reconnect wait runs
    Leaving,     // the QUIT is sent; the server has its grace to answer it
    Draining,    // the grace is over; what was handed to the socket is still being written
    Finished,    // left: nothing more happens
  };

  struct Hooks {
    // A new attempt starts: the nick it asks for.
    std::function<std::string()> attemptNick;
    // Leaving begins: the DCC sessions, sends and chats close.
    std::function<void()> leaving;
    // The bot has left.
    std::function<void()> finished;
  };

  BotConnection(iRC& irc, platform::Services& services, EventLog& log, BotSender& sender, const BotConfig& config,
                Hooks hooks);

  State Current() const { return state_; }
  // Connected, or connecting, and not given up.
  bool OnNetwork() const { return state_ == State::Connecting || state_ == State::Registered; }
  // Stop has been called: nothing new is taken on.
  bool Leaving() const { return state_ == State::Leaving || state_ == State::Draining || state_ == State::Finished; }

  // Connects with the component's settings; from here on the bot keeps
  // itself connected until Stop.
  void Start();
  // Sends QUIT and leaves once it is answered, its grace is over and what
  // was sent is written (or the drain time is up). A second call while
  // leaving leaves at once.
  void Stop(std::string_view reason);

  // The component's events, as the bot forwards them.
  void Welcomed(std::string_view nick);
  // A numeric reply refused the login of this attempt (464, 465) or SASL
  // failed with --sasl-required (904).
  void Refused(Refusal refusal);
  void SaslFailed(std::int16_t number);
  void Closed();
  void Reconnecting();
  // The server socket took data to write, or has written all it took.
  void Handed() { written_ = false; }
  void Drained();

  // 0, or 3 when the bot gave up on a login the server refused for good;
  // GiveUpReason() then says what was refused.
  int ExitCode() const { return exitCode_; }
  const std::string& GiveUpReason() const { return giveUpReason_; }

 private:
  void Connect();
  // A new attempt starts (the first, or the component's reconnect).
  void Attempting();
  // The attempt is over: stop when the server refused the login for good.
  // False when the bot stops.
  bool AttemptEnded();
  // The bot gives the connection up; the component tries again after its wait.
  void Retry();
  void GraceOver();
  void Finish();

  iRC& irc_;
  EventLog& log_;
  BotSender& sender_;
  const BotConfig& config_;
  Hooks hooks_;
  State state_ = State::Idle;
  // Bumped by every attempt: a registration timer of an earlier one is stale.
  std::uint64_t attempt_ = 0;
  // Everything handed to the server socket has been written.
  bool written_ = true;
  LoginRefusals refusals_;
  int exitCode_ = 0;
  std::string giveUpReason_;
  std::unique_ptr<platform::Timer> registrationTimer_;
  std::unique_ptr<platform::Timer> quitTimer_;
  // Leaving from the loop's next turn, never inside the socket's notification.
  std::unique_ptr<platform::Timer> finishTimer_;
};

}  // namespace tavlo::bot
