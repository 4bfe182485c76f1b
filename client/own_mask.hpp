#pragma once
// Our own user@host as the server shows it to others: it decides how much
// room the server's prefix leaves in each relayed message.
//
// Learnt from what the server tells us: the nick!user@host at the end of
// its welcome (001) text, any line whose sender is our own nick with a full
// prefix (our JOIN echo above all), a displayed-host reply (396) and a
// CHGHOST about us. Until then each unknown part is assumed at its longest:
// the user at USERLEN (10 when the server names none) or the Email if longer,
// plus one for the '~' of an unchecked ident; the host at HOSTLEN (63 when
// the server names none).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/casemapping.hpp"
#include "client/isupport.hpp"
#include "tavlo/message.hpp"

namespace tavlo::client {

class OwnMask {
 public:
  static constexpr std::size_t kAssumedUserLength = 10;
  static constexpr std::size_t kAssumedHostLength = 63;

  void Reset();
  // Looks at one received line, before anything acts on it: `nick` is our
  // nick as it stood when the line arrived.
  void Observe(const Message& message, std::string_view nick, CaseMapping mapping) {
    if (MayTellAboutUs(message, nick)) LearnFrom(message, nick, mapping);
  }

  // "user@host" once both are known, else empty.
  std::string Known() const;
  // The bytes user and host take in a relayed prefix: known or assumed.
  std::size_t UserBytes(const IsupportMap& isupport, std::string_view email) const;
  std::size_t HostBytes(const IsupportMap& isupport) const;

 private:
  // Runs for every line, and nearly all come from others: inline, and one
  // byte tells most senders apart. Folding never changes a nick's length, so
  // ours ends where the sender's first '!' must be. Numerics are digits,
  // which no mapping folds: compared as they stand.
  static bool MayTellAboutUs(const Message& message, std::string_view nick) {
    const std::string_view sender = message.Source();
    const std::string_view command = message.Command();
    if (command.size() == 3 && !sender.empty() && (command == "001" || command == "396")) [[unlikely]]
      return true;
    // An empty sender, or one no longer than our nick, is not us.
    return sender.size() > nick.size() && sender[nick.size()] == '!';
  }
  void LearnFrom(const Message& message, std::string_view nick, CaseMapping mapping);
  // "user@host"; anything else is ignored.
  void Learn(std::string_view userAtHost);

  std::optional<std::string> user_;
  std::optional<std::string> host_;
};

}  // namespace tavlo::client
