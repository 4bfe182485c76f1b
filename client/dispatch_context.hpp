#pragma once
// What the server-message handlers may see and do to their component. iRC
// implements it; handler tests may use a small fake of their own.

#include <string>
#include <string_view>

#include "client/casemapping.hpp"
#include "client/parsed_message.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/time_zone.hpp"

namespace tavlo::client {

class DispatchContext {
 public:
  // Not virtual: every handler raises its events through it, once a line.
  IrcEvents& Events() const { return *events_; }
  // Sends one line (CR LF is added); dropped while not connected.
  virtual void SendLine(std::string_view text) = 0;
  virtual const std::string& Nick() const = 0;
  virtual void SetNick(std::string_view nick) = 0;
  // Whether a nick the server names is ours, folded the way the server folds
  // nicks (rfc1459 unless its CASEMAPPING says otherwise).
  virtual bool IsOwnNick(std::string_view nick) const { return NicksEqual(nick, Nick(), CaseMapping::kRfc1459); }
  virtual void SetIrcServer(std::string_view name) = 0;
  // Closes the server connection, as the server's ERROR line asks.
  virtual void CloseServerSocket() = 0;
  // True while the server socket reads closed (a host handler may have
  // reconnected it in the meantime).
  virtual bool ServerSocketClosed() const = 0;
  virtual const platform::TimeZone& Zone() const = 0;

 protected:
  explicit DispatchContext(IrcEvents* events) : events_(events) {}
  ~DispatchContext() = default;
  void SetDispatchEvents(IrcEvents* events) { events_ = events; }

 private:
  IrcEvents* events_;
};

// Gives meaning to one received line. True for the few commands the
// component reads again after the handlers whatever its settings (001,
// ERROR, BATCH, FAIL, WARN, NOTE in any case), so that every other line
// skips that work with one test.
bool HandleServerMessage(DispatchContext& context, const ParsedMessage& message);

// The same for a line already cut into its four fields (not yet normalised:
// leading colons are still there).
inline void HandleServerMessage(DispatchContext& context, std::string_view prefix, std::string_view command,
                                std::string_view middle, std::string_view trailing) {
  HandleServerMessage(context, ParsedMessage(prefix, command, middle, trailing));
}

}  // namespace tavlo::client
