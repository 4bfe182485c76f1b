#include "client/batch_tracker.hpp"

#include <algorithm>

namespace tavlo::client {

const BatchTracker::Batch* BatchTracker::Of(const Message& message) const {
  if (open_.empty()) return nullptr;
  const auto reference = message.Tag("batch");
  if (!reference) return nullptr;
  for (const Batch& batch : open_)
    if (batch.reference == *reference) return &batch;
  return nullptr;
}

std::string_view BatchTracker::LabelOf(const Message& message) const {
  if (const auto label = message.Tag("label")) return *label;
  const Batch* batch = Of(message);
  return batch ? std::string_view(batch->label) : std::string_view();
}

void BatchTracker::Open(std::string_view reference, std::string_view type, std::string_view label) {
  if (reference.empty() || reference.size() > kMaxText || type.size() > kMaxText || label.size() > kMaxText) return;
  // A reference opened again replaces the first: the server has forgotten it.
  std::erase_if(open_, [&](const Batch& batch) { return batch.reference == reference; });
  if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
  open_.push_back(Batch{std::string(reference), std::string(type), std::string(label)});
}

std::optional<std::string> BatchTracker::End(std::string_view reference) {
  const auto it = std::find_if(open_.begin(), open_.end(), [&](const Batch& batch) { return batch.reference == reference; });
  if (it == open_.end()) return std::nullopt;
  std::string type = std::move(it->type);
  open_.erase(it);
  return type;
}

}  // namespace tavlo::client
