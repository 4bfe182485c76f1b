#include "tavlo-bot/login_refusals.hpp"

namespace tavlo::bot {

std::optional<Refusal> RefusalOfReply(std::int16_t number) {
  if (number == 464) return Refusal::ServerPassword;
  if (number == 465) return Refusal::Banned;
  return std::nullopt;
}

std::string RefusalText(Refusal refusal, unsigned attempts) {
  const std::string times = std::to_string(attempts) + " times in a row";
  switch (refusal) {
    case Refusal::SaslLogin:
      return "the server refused the SASL login (904) " + times +
             "; check --sasl-user and the password (--retry-forever keeps trying)";
    case Refusal::ServerPassword:
      return "the server refused the server password (464) " + times +
             "; check --server-password-file (--retry-forever keeps trying)";
    case Refusal::Banned:
      return "the server refused the connection as banned (465) " + times + " (--retry-forever keeps trying)";
  }
  return {};
}

std::optional<Refusal> LoginRefusals::AttemptEnded() {
  if (!current_) return std::nullopt;
  run_ = (last_ == current_) ? run_ + 1 : 1;
  last_ = current_;
  current_.reset();
  if (run_ < limit_) return std::nullopt;
  return last_;
}

}  // namespace tavlo::bot
