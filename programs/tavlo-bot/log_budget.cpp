#include "tavlo-bot/log_budget.hpp"

#include <algorithm>
#include <limits>

namespace tavlo::bot {
namespace {

constexpr std::int64_t kMaxCredit = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t Clamp(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(kMaxCredit)));
}

}  // namespace

LogBudget::LogBudget(LogBudgetSettings settings, Clock::time_point now)
    : settings_(settings), credit_(Clamp(settings.allowanceBytes)), refilled_(now) {}

void LogBudget::Received(std::uint64_t bytes) {
  const std::uint64_t factor = settings_.bytesPerInputByte;
  const std::uint64_t earned =
      factor != 0 && bytes > static_cast<std::uint64_t>(kMaxCredit) / factor ? kMaxCredit : bytes * factor;
  // Credit saved up stays bounded, but one large arrival always pays for its
  // own records.
  const std::int64_t cap = std::max(2 * Clamp(settings_.allowanceBytes), Clamp(earned));
  credit_ = std::min(cap, credit_ + Clamp(earned));
}

void LogBudget::Refill(Clock::time_point now) {
  if (now <= refilled_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - refilled_).count();
  // A sixteenth of the allowance per second, never beyond the allowance.
  const std::int64_t allowance = Clamp(settings_.allowanceBytes);
  const std::int64_t gained =
      elapsed >= 16'000 ? allowance : static_cast<std::int64_t>(static_cast<double>(allowance) * elapsed / 16'000.0);
  if (gained <= 0) return;  // keep the time until a whole byte is due
  refilled_ = now;
  if (credit_ < allowance) credit_ = std::min(allowance, credit_ + gained);
}

bool LogBudget::TryTake(std::uint64_t bytes, Clock::time_point now) {
  Refill(now);
  const std::int64_t cost = Clamp(bytes);
  if (credit_ < cost) return false;
  credit_ -= cost;
  return true;
}

void LogBudget::Take(std::uint64_t bytes, Clock::time_point now) {
  Refill(now);
  credit_ -= Clamp(bytes);
  credit_ = std::max(credit_, -kMaxCredit);
}

}  // namespace tavlo::bot
