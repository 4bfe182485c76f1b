#pragma once
// Shared by the dispatcher frame and its handler groups; not installed API.
//
// Handlers work on views into the received line and build a text only where
// an event needs one that the line does not hold as one piece. Each handler
// raises its event as its last step and reads nothing afterwards, so a host
// handler may call back into the component.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/dispatch_context.hpp"
#include "convert/ascii_text.hpp"

namespace tavlo::client::dispatch {

// One server line after normalisation. `rawTrailing` still has its leading
// colon: where the final parameter starts can only be told from it.
struct Line {
  std::string_view prefix;
  std::string_view command;  // as received, not upper-cased
  std::string_view middle;
  std::string_view trailing;
  std::string_view rawTrailing;
  // The line had a middle parameter or trailing text before normalisation
  // (a "PING" with a sender prefix carries its argument there).
  bool hadParameters = false;
};

// The sender prefix cut into nick and user@host: the first word, then the
// text before the first '!' and the text between the first and a second '!'.
struct PrefixParts {
  std::string_view nick;
  std::string_view mask;
};
PrefixParts SplitPrefix(std::string_view prefix);

// Text before the prefix's first '!', trimmed; the whole prefix without one.
// PART and MODE name their sender this way rather than by SplitPrefix.
std::string_view SenderBeforeBang(std::string_view prefix);

// Protocol words (AUTH, CHAT, DCC ...) compared in ASCII case only. Nicks
// go through DispatchContext::IsOwnNick, which folds as the server does.
using convert::EqualsIgnoreCase;

// The trailing text as IRC reads it: words, and the final parameter that
// starts at the first colon beginning a word (at the very start or right
// after a space). That colon belongs to the protocol, not to the text, so it
// is never part of a word or of the final parameter's text; every other
// colon (in nicks, channels, IPv6 hosts, topics) is content.
class Trailing {
 public:
  explicit Trailing(std::string_view raw);

  // Word k (1-based) cut at single spaces, without the final-parameter colon;
  // empty when absent.
  std::string_view Word(int k) const;
  bool HasFinal() const { return colon_ != std::string_view::npos; }
  // Everything after the final-parameter colon; empty when there is none.
  std::string_view Final() const { return HasFinal() ? raw_.substr(colon_ + 1) : std::string_view{}; }
  // Everything before it (the whole text when there is none).
  std::string_view BeforeFinal() const { return HasFinal() ? raw_.substr(0, colon_) : raw_; }
  // Where the colon stands in memory, or nullptr: lets a handler drop it from
  // any sub-view of the raw text.
  const char* ColonAt() const { return HasFinal() ? raw_.data() + colon_ : nullptr; }

 private:
  std::string_view raw_;
  std::size_t colon_;
};

// A text put together from pieces. Server lines are short, so it stays in a
// stack buffer; a long one moves to the heap.
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  Text& operator<<(std::string_view piece) {
    if (!onHeap_ && size_ + piece.size() <= sizeof inline_) {
      if (!piece.empty()) std::memcpy(inline_ + size_, piece.data(), piece.size());
      size_ += piece.size();
      return *this;
    }
    if (!onHeap_) {
      heap_.reserve(size_ + piece.size());
      heap_.assign(inline_, size_);
      onHeap_ = true;
    }
    heap_.append(piece);
    return *this;
  }
  std::string_view View() const { return onHeap_ ? std::string_view(heap_) : std::string_view(inline_, size_); }

 private:
  char inline_[512];
  std::size_t size_ = 0;
  bool onHeap_ = false;
  std::string heap_;
};

// `text` without the character at `drop` (nullptr, or a place outside `text`,
// drops nothing). Only a character inside the text needs `scratch` to join
// the two sides; otherwise the result is a view of `text` itself.
std::string_view Without(std::string_view text, const char* drop, Text& scratch);

// Handler groups, one per file.
void HandlePrivmsg(DispatchContext& context, const Line& line);  // handle_messages.cpp

void HandleQuit(DispatchContext& context, const Line& line);  // handle_membership.cpp
void HandlePart(DispatchContext& context, const Line& line);
void HandleJoin(DispatchContext& context, const Line& line);
void HandleMode(DispatchContext& context, const Line& line);

void HandleChannelModes(DispatchContext& context, const Line& line);  // handle_channel_state.cpp
void HandleTopic(DispatchContext& context, const Line& line);
void HandleTopicSetBy(DispatchContext& context, const Line& line);
void HandleCreationTime(DispatchContext& context, const Line& line);
void HandleNamesList(DispatchContext& context, const Line& line);

// The error replies reported as Error, in the order they are tested.
// RFC 1459's numbers, with 494 where that list has 491.
inline constexpr std::int16_t kErrorReplies[] = {
    401, 402, 403, 404, 405, 406, 407, 409, 411, 412, 413, 414, 421, 422, 423,
    424, 431, 432, 433, 436, 441, 442, 443, 444, 445, 446, 451, 461, 462, 463,
    464, 465, 467, 471, 472, 473, 474, 475, 481, 482, 483, 494, 501, 502};
void HandleErrorReply(DispatchContext& context, const Line& line, std::int16_t number);  // handle_error_replies.cpp

void HandleMotd(DispatchContext& context, const Line& line);  // handle_query_replies.cpp
void HandleWho(DispatchContext& context, const Line& line);
void HandleWhois(DispatchContext& context, const Line& line);
void HandleWhoisIdle(DispatchContext& context, const Line& line);
void HandleWhowas(DispatchContext& context, const Line& line);
void HandleUserhost(DispatchContext& context, const Line& line);
void HandleListEntry(DispatchContext& context, const Line& line);
void HandleNamesEnd(DispatchContext& context, const Line& line);

}  // namespace tavlo::client::dispatch
