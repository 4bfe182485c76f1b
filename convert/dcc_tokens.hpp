#pragma once
// The one reader of DCC CTCP texts ('DCC SEND …', 'DCC CHAT …', 'DCC RESUME
// …', 'DCC ACCEPT …'): the component's dispatcher and the public
// ParseDccOffer / ParseDccResume all cut them here. Internal: not installed.
//
// Offers are cut at single spaces, the way GetToken counts and the
// component's RequestDCC has always read them: two spaces make an empty
// token, so 'DCC SEND file.txt  2130706433 5000 1024' has an empty address
// and is no offer (the dispatcher reports it as CTCP; ParseDccOffer returns
// nothing). Resume and accept texts, which no core event reads, take a
// run of spaces as one separator, as ParseDccResume always has. A token in
// double quotes may hold spaces ('"my file.txt"'); the quotes are not part of
// it. A quote that does not close a whole token is an ordinary character.

#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/ascii_text.hpp"

namespace tavlo::convert {

enum class DccSpacing { kSingle, kRuns };

class DccTokens {
 public:
  // `ctcp` with or without its \x01 markers.
  explicit DccTokens(std::string_view ctcp, DccSpacing spacing = DccSpacing::kSingle) : spacing_(spacing) {
    if (!ctcp.empty() && ctcp.front() == '\x01') ctcp.remove_prefix(1);
    rest_ = ctcp.substr(0, ctcp.find('\x01'));
  }

  // The next token; nullopt past the last one.
  std::optional<std::string_view> Next() {
    SkipRun();
    if (!more_) return std::nullopt;
    const std::size_t space = rest_.find(' ');
    if (space == std::string_view::npos) {
      more_ = false;
      return rest_;
    }
    const std::string_view token = rest_.substr(0, space);
    rest_.remove_prefix(space + 1);
    return token;
  }

  std::optional<std::string_view> NextMaybeQuoted() {
    SkipRun();
    if (more_ && !rest_.empty() && rest_.front() == '"') {
      const std::size_t close = rest_.find('"', 1);
      if (close != std::string_view::npos && (close + 1 == rest_.size() || rest_[close + 1] == ' ')) {
        const std::string_view token = rest_.substr(1, close - 1);
        if (close + 1 == rest_.size()) {
          more_ = false;
        } else {
          rest_.remove_prefix(close + 2);
        }
        return token;
      }
    }
    return Next();
  }

 private:
  void SkipRun() {
    if (spacing_ != DccSpacing::kRuns || !more_) return;
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    if (rest_.empty()) more_ = false;
  }

  DccSpacing spacing_;
  std::string_view rest_;
  bool more_ = true;
};

enum class DccVerb { kNone, kChat, kSend, kResume, kAccept };

// The tokens of a DCC text, by place: offers read with single spaces,
// resume and accept texts with runs. An offer has file, address, port,
// size (SEND only) and a token; a resume or accept has file, port, position
// (in `size`) and a token. Absent tokens are nullopt; what an absent one
// means is the reader's to say.
struct DccText {
  DccVerb verb = DccVerb::kNone;
  std::optional<std::string_view> file, address, port, size, token;
};

inline DccText ReadDccText(std::string_view ctcp, DccSpacing spacing) {
  DccTokens tokens(ctcp, spacing);
  DccText text;
  if (!EqualsIgnoreCase(tokens.Next().value_or(std::string_view{}), "DCC")) return text;
  const std::string_view verb = tokens.Next().value_or(std::string_view{});
  if (EqualsIgnoreCase(verb, "CHAT")) {
    text.verb = DccVerb::kChat;
  } else if (EqualsIgnoreCase(verb, "SEND")) {
    text.verb = DccVerb::kSend;
  } else if (spacing == DccSpacing::kRuns && EqualsIgnoreCase(verb, "RESUME")) {
    text.verb = DccVerb::kResume;
  } else if (spacing == DccSpacing::kRuns && EqualsIgnoreCase(verb, "ACCEPT")) {
    text.verb = DccVerb::kAccept;
  } else {
    return text;
  }
  text.file = tokens.NextMaybeQuoted();
  if (text.verb == DccVerb::kChat || text.verb == DccVerb::kSend) text.address = tokens.Next();
  text.port = tokens.Next();
  if (text.verb != DccVerb::kChat) text.size = tokens.Next();
  text.token = tokens.Next();
  return text;
}

}  // namespace tavlo::convert
