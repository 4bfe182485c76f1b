#include "client/parsed_message.hpp"

#include "client/tokens.hpp"

namespace tavlo::client {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

}  // namespace

std::size_t FinalColon(std::string_view text) {
  for (std::size_t at = text.find(':'); at != kNone; at = text.find(':', at + 1))
    if (at == 0 || text[at - 1] == ' ') return at;
  return kNone;
}

void ParsedMessage::SplitPrefix() {
  // Only for a prefix the scan did not split (its '!'s split it at once).
  const std::string_view first = prefix_.substr(0, prefix_.find(' '));
  const std::size_t bang = first.find('!');
  if (bang == kNone) {
    nick_ = first;
    // A '!' past the first word (the argument of a PING without prefix).
    hasBang_ = first.size() < prefix_.size() && prefix_.find('!', first.size()) != kNone;
    return;
  }
  hasBang_ = true;
  const std::size_t second = first.find('!', bang + 1);
  nick_ = first.substr(0, bang);
  mask_ = first.substr(bang + 1, second == kNone ? kNone : second - bang - 1);
}

// A prefix from four fields alone (the PING form's argument among them).
std::string_view ParsedMessage::SenderBeforeBangCut() const {
  const std::size_t bang = prefix_.find('!');
  return bang == kNone ? prefix_ : TrimSpaces(prefix_.substr(0, bang));
}

void ParsedMessage::FindSpaces(int count) const {
  for (; spacesKnown_ < count; ++spacesKnown_) {
    std::size_t from = 0;
    if (spacesKnown_ > 0) {
      from = spaces_[spacesKnown_ - 1];
      if (from != kNone) ++from;
    }
    spaces_[spacesKnown_] = from == kNone ? kNone : RawTrailing().find(' ', from);
  }
}

std::string_view ParsedMessage::Word(int k) const {
  if (k < 1) return {};
  FindSpaces(k < kStoredWords ? k : kStoredWords);
  std::size_t start = 0;
  std::size_t end = kNone;
  if (k <= kStoredWords) {
    if (k > 1) {
      if (spaces_[k - 2] == kNone) return {};
      start = spaces_[k - 2] + 1;
    }
    end = spaces_[k - 1];
  } else {
    // Past the stored words: walk on from the last of them.
    if (spaces_[kStoredWords - 1] == kNone) return {};
    start = spaces_[kStoredWords - 1] + 1;
    for (int i = kStoredWords + 1; i < k; ++i) {
      const std::size_t space = RawTrailing().find(' ', start);
      if (space == kNone) return {};
      start = space + 1;
    }
    end = RawTrailing().find(' ', start);
  }
  std::string_view word = RawTrailing().substr(start, end == kNone ? kNone : end - start);
  if (!word.empty() && word.front() == ':' && start == Colon()) word.remove_prefix(1);
  return word;
}

std::string_view ParsedMessage::WithoutFinalColon(std::string_view part, Text& scratch) const {
  const std::size_t colon = Colon();
  return Without(part, colon == kNone ? nullptr : RawTrailing().data() + colon, scratch);
}

}  // namespace tavlo::client
