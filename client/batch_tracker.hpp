#pragma once
// The IRCv3 batches a server has opened and not yet ended (BATCH +ref /
// BATCH -ref), nested ones included, so that each line's events can say
// which batch, and which label, they belong to. Bounded: a server that opens
// batches and never ends them makes the oldest be forgotten.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/message.hpp"

namespace tavlo::client {

class BatchTracker {
 public:
  // Open batches kept at most; the oldest is forgotten for a new one.
  static constexpr std::size_t kMaxOpen = 32;
  // A reference, type or label longer than this is not tracked.
  static constexpr std::size_t kMaxText = 255;

  struct Batch {
    std::string reference, type;
    std::string label;  // of the BATCH line, or of the batch around it
  };

  // The open batch the line belongs to (its batch tag), or nullptr.
  const Batch* Of(const Message& message) const;
  // The label of the line: its own label tag, else its batch's.
  std::string_view LabelOf(const Message& message) const;

  void Open(std::string_view reference, std::string_view type, std::string_view label);
  // Ends the batch, returning its type; nothing when it was not open.
  std::optional<std::string> End(std::string_view reference);
  void Reset() { open_.clear(); }
  std::size_t OpenCount() const { return open_.size(); }

 private:
  std::vector<Batch> open_;
};

}  // namespace tavlo::client
