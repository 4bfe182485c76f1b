#pragma once
// One received server line, cut once and read by the dispatcher and every
// handler. It holds views into the line and a few positions, never a copy,
// so it costs no allocation; it is valid only as long as the line is.

#include <array>
#include <cstddef>
#include <string_view>

#include "client/composed_text.hpp"
#include "client/split_line.hpp"
#include "tavlo/message.hpp"

namespace tavlo::client {

// Where the final parameter of `text` starts: the first colon at the very
// start or right after a space. That colon belongs to the protocol, not to the
// text; every other colon (in nicks, channels, IPv6 hosts, topics) is content.
// npos when there is none.
std::size_t FinalColon(std::string_view text);

class ParsedMessage {
 public:
  // The four fields as SplitLine cuts them, leading colons still there.
  ParsedMessage(std::string_view prefix, std::string_view command, std::string_view middle,
                std::string_view trailing)
      : ParsedMessage(Fields{}, prefix, command, middle, trailing) {
    SplitPrefix();
  }
  // With the '!'s the line's scan found, when it found them, and the line
  // (its tags already cut) the fields were cut from.
  explicit ParsedMessage(const LineFields& fields, std::string_view line = {})
      : ParsedMessage(Fields{}, fields.prefix, fields.command, fields.middle, fields.trailing) {
    bangsKnown_ = fields.bangsKnown;
    commandIsMessages_ = fields.commandIsMessages;
    line_ = line;
    // The sender's parts straight from the scan's '!'s: nearly every
    // handler names the sender.
    if (!bangsKnown_) {
      SplitPrefix();
      return;
    }
    const char* const bang0 = fields.bangs[0];
    if (bang0 == nullptr) {
      nick_ = prefix_;
    } else {
      hasBang_ = true;
      const char* const first = prefix_.data();
      const char* const maskEnd = fields.bangs[1] == nullptr ? first + prefix_.size() : fields.bangs[1];
      nick_ = {first, static_cast<std::size_t>(bang0 - first)};
      mask_ = {bang0 + 1, static_cast<std::size_t>(maskEnd - bang0 - 1)};
    }
  }
  // The same, for a cut that already knows where the final-parameter colon
  // stands in RawTrailing() (npos: none): then no read looks for it.
  ParsedMessage(const LineFields& fields, std::string_view line, std::size_t finalColon)
      : ParsedMessage(fields, line) {
    colon_ = finalColon;
    colonKnown_ = true;
  }

 private:
  // The fields alone, the sender not split yet: for the constructors above.
  // Built for every line: inline, so the compiler builds it in place.
  struct Fields {};
  ParsedMessage(Fields, std::string_view prefix, std::string_view command, std::string_view middle,
                std::string_view trailing)
      : prefix_(WithoutColon(prefix)),
        command_(command),
        middle_(WithoutColon(middle)),
        trailing_(WithoutColon(trailing)),
        prefixColon_(prefix.size() != prefix_.size()),
        middleColon_(middle.size() != middle_.size()),
        trailingColon_(trailing.size() != trailing_.size()) {}

 public:
  // What the line's scan already cut, for its most common shape
  // (':nick!user@host COMMAND target :text'): taken as it stands.
  struct Known {
    std::string_view rawPrefix;  // with its colon
    std::string_view command;
    std::string_view middle;       // no colon to remove
    std::string_view rawTrailing;  // starting with its colon
    std::string_view nick, mask;
    bool hasBang;  // the sender has a '!'
    std::string_view line;  // tags cut
  };
  explicit ParsedMessage(const Known& known)
      : prefix_(known.rawPrefix.data() + 1, known.rawPrefix.size() - 1),
        command_(known.command),
        middle_(known.middle),
        trailing_(known.rawTrailing.data() + 1, known.rawTrailing.size() - 1),
        prefixColon_(true),
        middleColon_(false),
        trailingColon_(true),
        bangsKnown_(true),
        commandIsMessages_(true),
        hasBang_(known.hasBang),
        nick_(known.nick),
        mask_(known.mask) {
    line_ = known.line;
  }

  // The whole line as the same scan read it, which the extension events read.
  void SetFull(const Message& message) { message_ = &message; }

  // The whole line as the scan read it; nullptr for a message built from
  // four fields alone.
  const Message* Full() const { return message_; }

  // The whole line as received, tags cut; empty for a message built from
  // its fields alone. The fields trim runs of spaces; this keeps every byte.
  std::string_view Line() const { return line_; }

  // --- the sender ---
  // The first word without one leading colon. A "PING" without a sender
  // prefix carries its argument here instead.
  std::string_view Prefix() const { return prefix_; }
  std::string_view RawPrefix() const { return WithColon(prefix_, prefixColon_); }
  // The prefix's first word cut into nick and user@host: the text before the
  // first '!', then the text between the first and a second '!'.
  std::string_view Nick() const { return nick_; }
  std::string_view Mask() const { return mask_; }
  bool PrefixHasBang() const { return hasBang_; }
  // Text before the prefix's first '!', trimmed; the whole prefix without
  // one. PART and MODE name their sender this way.
  std::string_view SenderBeforeBang() const {
    // Cut by the scan, the prefix is the line's first word: no spaces to trim.
    return bangsKnown_ ? nick_ : SenderBeforeBangCut();
  }

  // --- command and parameters ---
  std::string_view Command() const { return command_; }  // as received, not upper-cased
  // The command is the line's message's own command word (see LineFields).
  bool CommandIsMessages() const { return commandIsMessages_; }
  std::string_view Middle() const { return middle_; }    // without one leading colon
  std::string_view RawMiddle() const { return WithColon(middle_, middleColon_); }
  std::string_view Trailing() const { return trailing_; }  // without one leading colon
  // Still with its leading colon: where the final parameter starts can only
  // be told from it.
  std::string_view RawTrailing() const { return WithColon(trailing_, trailingColon_); }
  // The line had a middle parameter or trailing text.
  bool HadParameters() const { return !RawMiddle().empty() || !RawTrailing().empty(); }

  // --- the trailing text as IRC reads it: words, then the final parameter ---
  // Word k (1-based) of the raw trailing text cut at single spaces, without
  // the final-parameter colon; empty when absent.
  std::string_view Word(int k) const;
  bool HasFinal() const { return Colon() != std::string_view::npos; }
  // Everything after the final-parameter colon; empty when there is none.
  std::string_view Final() const { return HasFinal() ? RawTrailing().substr(Colon() + 1) : std::string_view{}; }
  // Everything before it (the whole raw trailing text when there is none).
  std::string_view BeforeFinal() const { return HasFinal() ? RawTrailing().substr(0, Colon()) : RawTrailing(); }
  // The raw trailing text, or a part of it, without the final-parameter colon.
  // Views into the line where they can; `scratch` holds the join otherwise.
  std::string_view WithoutFinalColon(Text& scratch) const { return WithoutFinalColon(RawTrailing(), scratch); }
  std::string_view WithoutFinalColon(std::string_view part, Text& scratch) const;

 private:
  // The word boundaries and the final colon are each found on first use,
  // and only as far as asked: chat never wants words.
  static constexpr int kStoredWords = 4;
  static std::string_view WithoutColon(std::string_view text) {
    return (!text.empty() && text.front() == ':') ? text.substr(1) : text;
  }
  // The field as cut, its one leading colon (if it had one) back in front.
  static std::string_view WithColon(std::string_view text, bool colon) {
    return {text.data() - static_cast<std::size_t>(colon), text.size() + static_cast<std::size_t>(colon)};
  }
  void SplitPrefix();
  std::string_view SenderBeforeBangCut() const;
  void FindSpaces(int count) const;
  std::size_t Colon() const {
    if (!colonKnown_) {
      colon_ = FinalColon(RawTrailing());
      colonKnown_ = true;
    }
    return colon_;
  }

  const Message* message_ = nullptr;
  std::string_view line_;
  // Each field without its leading colon; whether it had one is kept beside
  // it, so a line writes one view per field and the raw form is rebuilt on
  // the few reads that want it.
  std::string_view prefix_;
  std::string_view command_;
  std::string_view middle_;
  std::string_view trailing_;
  bool prefixColon_ = false;
  bool middleColon_ = false;
  bool trailingColon_ = false;

  // The prefix is the line's first word and the scan's '!'s split it
  // already (nick_, mask_); else it is split on first use.
  bool bangsKnown_ = false;
  bool commandIsMessages_ = false;

  // Split when the message is built: by the scan's '!'s, else by SplitPrefix.
  bool hasBang_ = false;
  std::string_view nick_, mask_;
  mutable bool colonKnown_ = false;
  mutable std::size_t colon_ = std::string_view::npos;
  // The first spaces of the raw trailing text (npos past the last one), as
  // many as found so far.
  mutable int spacesKnown_ = 0;
  mutable std::array<std::size_t, kStoredWords> spaces_;  // read only below spacesKnown_
};

}  // namespace tavlo::client
