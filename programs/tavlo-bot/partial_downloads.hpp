#pragma once
// Downloads that stopped part way: kept for a while as "<name>.part", so
// that the same offer again (same sender, name and size) can be resumed
// with DCC RESUME instead of starting over. The sender is whatever key the
// caller tells senders apart by (the bot: the host of the sender's mask).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo-bot/safe_name.hpp"

namespace tavlo::bot {

struct PartialLimits {
  // How long a part is kept; zero removes an incomplete file at once.
  std::chrono::seconds keep = std::chrono::minutes(10);
  // Parts kept at once; the oldest goes first.
  std::size_t maxKept = 10;
};

class PartialDownloads {
 public:
  using Clock = std::chrono::steady_clock;
  struct Part {
    std::filesystem::path path;
    std::uint64_t position = 0;
  };

  explicit PartialDownloads(PartialLimits limits) : limits_(limits) {}
  ~PartialDownloads();  // the parts still kept are removed
  PartialDownloads(const PartialDownloads&) = delete;
  PartialDownloads& operator=(const PartialDownloads&) = delete;

  // An incomplete download of `received` bytes of `size`: closed and kept as
  // "<its path>.part" (a resumed part stays where it is), or removed when
  // nothing arrived, the size is unknown, or keeping is off.
  void Keep(CreatedFile& file, std::string_view sender, std::string_view offered, std::uint64_t size,
            std::uint64_t received, Clock::time_point now);
  // The part of this offer, when one is kept, is still there with its length,
  // and is shorter than the size. It is no longer kept: the caller resumes it
  // (and keeps it again if that fails too).
  std::optional<Part> Take(std::string_view sender, std::string_view offered, std::uint64_t size,
                           Clock::time_point now);
  // Opens a taken part to append to it; throws std::system_error when it has
  // changed since.
  static CreatedFile OpenForAppend(const Part& part);
  // Moves a completed part to its final name (the first free one) and
  // returns that.
  static std::filesystem::path Finish(const std::filesystem::path& part);

  std::size_t Count() const { return kept_.size(); }

 private:
  struct Entry {
    std::string sender, offered;
    std::uint64_t size = 0;
    Part part;
    Clock::time_point since;
  };
  void Expire(Clock::time_point now);
  static void Remove(const Entry& entry);

  PartialLimits limits_;
  std::vector<Entry> kept_;  // oldest first
};

}  // namespace tavlo::bot
