#include "client/nick_regain.hpp"

#include <stdexcept>
#include <utility>

namespace tavlo::client {

NickRegain::NickRegain(platform::Services& services, PolicyHost& host) : services_(services), host_(host) {}

NickRegain::~NickRegain() = default;

void NickRegain::SetPolicy(std::optional<NickRegainPolicy> policy) {
  if (policy) {
    if (policy->nick.find_first_of(std::string_view(" \r\n\0", 4)) != std::string::npos)
      throw std::invalid_argument("the nick to regain holds a space, line break or NUL");
    if (!timer_) timer_ = services_.CreateTimer();
    if (!timer_) throw std::logic_error("regaining a nick needs timers, and these services have none");
  } else if (timer_) {
    timer_->Cancel();
  }
  // NoteLine, which clears what the last line freed up, is not called while
  // the policy is off: a policy turned on starts from a cleared line.
  if (!policy_ && policy) {
    why_ = {};
    regained_ = false;
  }
  policy_ = std::move(policy);
  if (policy_ && registered_) SchedulePeriodic();
}

void NickRegain::Reset() {
  registered_ = false;
  if (timer_) timer_->Cancel();
}

void NickRegain::NoteLine(const Message& message) {
  why_ = {};
  regained_ = false;
  if (!policy_ || !registered_ || HaveIt()) return;
  const std::string_view command = message.Command();
  if (command == "NICK") {
    if (host_.SameName(message.Nick(), host_.CurrentNick()) && host_.SameName(message.Param(0), Wanted()))
      regained_ = true;
    else if (host_.SameName(message.Nick(), Wanted()))
      why_ = "the holder changed nick";
  } else if (command == "QUIT" && host_.SameName(message.Nick(), Wanted())) {
    why_ = "the holder quit";
  }
}

void NickRegain::AfterLine(const Message& message) {
  if (!policy_) return;
  if (message.Command() == "001") {
    registered_ = true;
    SchedulePeriodic();
    return;
  }
  if (regained_) {
    regained_ = false;
    if (timer_) timer_->Cancel();
    host_.PolicyEvents().NickRegained(message.Param(0));
  } else if (!why_.empty()) {
    Try(std::exchange(why_, std::string_view()));
  }
}

void NickRegain::Try(std::string_view why) {
  if (HaveIt() || Wanted().empty()) return;
  const auto now = services_.Now();
  if (lastTry_ && now - *lastTry_ < policy_->minimumGap) return;
  lastTry_ = now;
  const std::string wanted = Wanted();
  host_.PolicyEvents().RegainingNick(wanted, why);
  host_.SendPolicyLine("NICK " + wanted);
}

void NickRegain::SchedulePeriodic() {
  timer_->Cancel();
  if (policy_->interval.count() <= 0) return;
  timer_->Start(policy_->interval, [this] {
    if (!policy_ || !registered_ || HaveIt()) return;
    Try("a periodic try");
    if (policy_ && registered_) SchedulePeriodic();
  });
}

}  // namespace tavlo::client
