#pragma once
// Logins the server refuses for good: retrying them for ever only hammers
// the server (and a ban can grow longer with each try), so after a few
// alike the bot stops and says what was refused.

#include <cstdint>
#include <optional>
#include <string>

namespace tavlo::bot {

enum class Refusal {
  SaslLogin,       // 904 while --sasl-required
  ServerPassword,  // 464
  Banned,          // 465
};

// The refusal a numeric reply before the welcome stands for (464, 465).
std::optional<Refusal> RefusalOfReply(std::int16_t number);

// What the operator is told when the bot gives up.
std::string RefusalText(Refusal refusal, unsigned attempts);

class LoginRefusals {
 public:
  static constexpr unsigned kDefaultLimit = 3;
  explicit LoginRefusals(unsigned limit = kDefaultLimit) : limit_(limit == 0 ? 1 : limit) {}

  // The current attempt was refused so (the last word counts when there are several).
  void Refused(Refusal refusal) { current_ = refusal; }
  // The server welcomed us: the refusals before were not for good.
  void Welcomed() {
    current_.reset();
    last_.reset();
    run_ = 0;
  }
  // The attempt is over. Returns the refusal once `limit` attempts in a row
  // ended in it; attempts that ended otherwise (no connection, no answer)
  // neither count nor break the run.
  std::optional<Refusal> AttemptEnded();
  unsigned Run() const { return run_; }

 private:
  unsigned limit_;
  std::optional<Refusal> current_, last_;
  unsigned run_ = 0;
};

}  // namespace tavlo::bot
