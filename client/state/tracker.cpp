/*
 * Follows the connection line by line and keeps the model in step with it. Before picks out the
 * lines that matter and applies most of them at once, but leaves departures, requests to send and
 * events in members. After then carries these out in a fixed order: departure, WHO, MONITOR lines,
 * online and offline events, drift report. Each After relies on the Before of the same line, and
 * generation_ tells it when a reset came between the two. The MONITOR part works even with
 * tracking off.
 */
#include "client/state/tracker.hpp"

#include "convert/ascii_text.hpp"
#include <stdexcept>

namespace tavlo::client::state {
namespace {

// A command word in any case; none of these has anything but ASCII letters.
bool Is(std::string_view command, std::string_view word) { return convert::EqualsIgnoreCase(command, word); }

// "353" builds up as 3, 35, 353 and "005" gives 5. Anything that is not exactly three digits gives
// -1, which sends the callers on to the command words.
int Numeric(std::string_view command) {
  if (command.size() != 3) return -1;
  int n = 0;
  for (const char c : command) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether a command can change the state: most lines are chat, and are
// passed by without looking at their parameters.
bool Interesting(std::string_view command) {
  // These cases mirror the switch in ApplyLine; a command added there has no effect until it is
  // listed here too.
  switch (Numeric(command)) {
    case -1: break;
    case 5: case 301: case 305: case 306: case 324: case 331: case 332: case 333: case 352: case 353: case 354:
    case 366:
      return true;
    default: return false;
  }
  switch (command.size()) {
    case 4:
      return Is(command, "JOIN") || Is(command, "PART") || Is(command, "KICK") || Is(command, "QUIT") ||
             Is(command, "NICK") || Is(command, "MODE") || Is(command, "AWAY");
    case 5: return Is(command, "TOPIC");
    case 7: return Is(command, "ACCOUNT") || Is(command, "CHGHOST") || Is(command, "SETNAME");
    default: return false;
  }
}

}  // namespace

StateTracker::StateTracker(platform::Services& services, std::function<void(std::string_view)> send)
    : services_(services), send_(std::move(send)) {}

// The timer callback captures this, so it must not fire after the tracker is gone.
StateTracker::~StateTracker() {
  if (driftTimer_) driftTimer_->Cancel();
}

// Both directions start from an empty model, so nothing learned before a pause is taken for
// current afterwards.
void StateTracker::SetTracking(bool on) {
  if (tracking_ == on) return;
  tracking_ = on;
  ForgetTracked();
}

// Forgets the channels and users the lines told of; what MONITOR sent and
// heard is per connection and is left to Reset.
void StateTracker::ForgetTracked() {
  // Tells an After still to come that what its Before prepared is void.
  ++generation_;
  model_.Reset();
  drift_.Clear();
  departure_ = {};
  whoRequest_.clear();
  driftReport_ = {};
}

// For a new connection: with monitorSent_ false, the next 005 that offers MONITOR sends the list
// again. The wanted nicks in monitor_ and the drift interval are kept.
void StateTracker::Reset() {
  ForgetTracked();
  monitorSent_ = false;
  monitorLines_.clear();
  online_.clear();
  offline_.clear();
}

// Zero or a negative interval turns the check off. The timer is created on first need and then
// reused, and when there is none the throw comes before the old interval is touched.
void StateTracker::SetDriftCheck(std::chrono::milliseconds every) {
  if (every.count() > 0 && !driftTimer_) {
    driftTimer_ = services_.CreateTimer();
    if (!driftTimer_) throw std::logic_error("the drift check needs platform services with a timer");
  }
  driftEvery_ = every.count() > 0 ? every : std::chrono::milliseconds(0);
  if (driftTimer_) driftTimer_->Cancel();
  ArmDriftCheck();
}

// Each run arms the next one only after its requests are sent. It does so with tracking off as
// well, so the checks resume by themselves once tracking is back on.
void StateTracker::ArmDriftCheck() {
  if (driftEvery_.count() == 0 || !driftTimer_) return;
  driftTimer_->Start(driftEvery_, [this] {
    // Each channel's list comes back as 353s and a 366, which compare it
    // with the members (ApplyNamesEnd) and report what differed.
    if (tracking_) {
      std::string line;
      model_.ForEachChannel([&](ChannelId channel) {
        line.assign("NAMES ").append(model_.Channel(channel).name);
        send_(line);
      });
    }
    ArmDriftCheck();
  });
}

// Before the list has first been sent it is only stored, and Watch queues it when the server
// offers MONITOR. Later calls clear the server's list and send the new one at once, under the
// limit remembered from the 005; an empty list sends the clear alone.
void StateTracker::SetMonitor(std::vector<std::string> nicks) {
  monitor_ = std::move(nicks);
  if (!monitorSent_) return;
  // The server has the old list: it is replaced.
  send_("MONITOR C");
  QueueMonitorLines(monitorLimit_);
  // Moved to a local first, so the loop does not depend on what send_ does to the member.
  std::vector<std::string> lines = std::move(monitorLines_);
  monitorLines_.clear();
  for (const std::string& line : lines) send_(line);
}

// A limit of 0 means none; with a limit of 2, a third nick is left out. A line of 395 bytes and a
// nick of 6 would make 402 with the comma, over 400, so the line is queued and the nick opens a
// new one.
void StateTracker::QueueMonitorLines(std::size_t limit) {
  std::string line;
  std::size_t count = 0;
  for (const std::string& nick : monitor_) {
    if (limit > 0 && count == limit) break;  // the server would refuse the rest (734)
    ++count;
    // Well within the 510 bytes a server reads.
    if (!line.empty() && line.size() + 1 + nick.size() > 400) {
      monitorLines_.push_back(std::move(line));
      line.clear();
    }
    line.append(line.empty() ? "MONITOR + " : ",").append(nick);
  }
  if (!line.empty()) monitorLines_.push_back(std::move(line));
}

void StateTracker::Before(const Message& message, std::string_view ownNick, const IsupportMap& isupport) {
  // Remembered before the line is handled, so that After can notice a reset made in between.
  pendingGeneration_ = generation_;
  const std::string_view command = message.Command();
  if (!monitor_.empty() && (command == "005" || command == "730" || command == "731"))
    Watch(message, isupport);
  if (tracking_ && Interesting(command)) ApplyLine(message, ownNick, isupport);
}

void StateTracker::Watch(const Line& line, const IsupportMap& isupport) {
  if (line.Command() == "005") {
    const auto limit = isupport.Find("MONITOR");
    // Servers spread their support tokens over several 005 lines, so this runs for each one, but
    // only the first that finds MONITOR queues the list.
    if (!limit || monitorSent_) return;
    monitorSent_ = true;
    // Without a number the limit becomes 0, which QueueMonitorLines takes as no limit.
    monitorLimit_ = isupport.Number("MONITOR").value_or(0);
    QueueMonitorLines(monitorLimit_);
    return;
  }
  // ':srv 730 me :nick!user@host,...' and ':srv 731 me :nick,...'
  const bool online = line.Command() == "730";
  ForEachListed(line.Param(line.ParamCount() > 0 ? line.ParamCount() - 1 : 0), [&](std::string_view target) {
    const std::size_t bang = target.find('!');
    // "bob!u@h" splits into nick "bob" and mask "u@h"; without a '!' the whole item is the nick
    // and the mask is empty.
    const std::string_view nick = target.substr(0, bang);
    if (online)
      online_.emplace_back(nick, bang == std::string_view::npos ? std::string_view() : target.substr(bang + 1));
    else
      offline_.emplace_back(nick);
  });
}

void StateTracker::ApplyLine(const Line& line, std::string_view ownNick, const IsupportMap& isupport) {
  const ApplyContext context{model_, ownNick};
  const std::string_view command = line.Command();
  switch (Numeric(command)) {
    case -1: break;
    case 5:
      ApplyServerSupport(model_, isupport.Find("PREFIX").value_or(""), isupport.Find("CHANMODES").value_or(""),
                         isupport.Mapping());
      return;
    case 301: ApplyAwayReply(context, line); return;
    case 305: ApplyOwnAway(context, false); return;
    case 306: ApplyOwnAway(context, true); return;
    case 324: ApplyChannelModes(context, line); return;
    case 331: ApplyNoTopic(context, line); return;
    case 332: ApplyTopicReply(context, line); return;
    case 333: ApplyTopicWhoTime(context, line); return;
    case 352: ApplyWhoReply(context, line); return;
    case 353: ApplyNamesReply(context, line, drift_); return;
    case 354: ApplyWhoxReply(context, line, kWhoxToken); return;
    case 366: ApplyNamesEnd(context, line, drift_, driftReport_); return;
    default: return;
  }
  switch (command.size()) {
    case 4:
      if (Is(command, "JOIN")) {
        if (ApplyJoin(context, line)) {
          // With WHOX the request names its fields and carries kWhoxToken, the same token
          // ApplyWhoxReply is given for each 354. Without it a plain WHO is sent, answered by 352
          // lines.
          const bool whox = isupport.Find("WHOX").has_value();
          whoRequest_.assign("WHO ").append(line.Param(0));
          if (whox) whoRequest_.append(" %tcuhnfar,").append(kWhoxToken);
        }
      } else if (Is(command, "PART")) {
        // PART, KICK and QUIT only fill departure_ here; it reaches ApplyDeparture in After.
        departure_ = ResolvePart(context, line);
      } else if (Is(command, "KICK")) {
        departure_ = ResolveKick(context, line);
      } else if (Is(command, "QUIT")) {
        departure_ = ResolveQuit(context, line);
      } else if (Is(command, "NICK")) {
        ApplyNick(context, line);
      } else if (Is(command, "MODE")) {
        ApplyMode(context, line);
      } else if (Is(command, "AWAY")) {
        ApplyAway(context, line);
      }
      return;
    case 5:
      if (Is(command, "TOPIC")) ApplyTopic(context, line);
      return;
    case 7:
      if (Is(command, "ACCOUNT")) ApplyAccount(context, line);
      if (Is(command, "CHGHOST")) ApplyChghost(context, line);
      if (Is(command, "SETNAME")) ApplySetname(context, line);
      return;
    default: return;
  }
}

// Handlers are called after the departure is applied and the lines are sent, so they see the
// finished state and may reset the tracker.
void StateTracker::After() {
  if (pendingGeneration_ != generation_) return;  // reset meanwhile: nothing left to do
  if (departure_.kind != Departure::Kind::kNone) {
    ApplyDeparture(model_, departure_);
    // Before does not clear this, so leaving it set would apply the same departure again after the
    // next line.
    departure_ = {};
  }
  if (!whoRequest_.empty()) {
    // Sent after the line's own replies (the dispatcher's MODE query).
    send_(whoRequest_);
    whoRequest_.clear();
  }
  if (!monitorLines_.empty()) {
    std::vector<std::string> lines = std::move(monitorLines_);
    monitorLines_.clear();
    for (const std::string& line : lines) send_(line);
  }
  if (!online_.empty() || !offline_.empty()) {
    // Copies: a handler may start a new connection, which empties these.
    const auto online = std::move(online_);
    const auto offline = std::move(offline_);
    online_.clear();
    offline_.clear();
    // Without a handler the collected nicks are simply dropped, as the members are already empty.
    if (events_) {
      for (const auto& [nick, mask] : online) events_->UserOnline(nick, mask);
      for (const auto& nick : offline) events_->UserOffline(nick);
    }
  }
  if (driftReport_.pending) {
    // The handler may reset the tracker: the texts must outlive that.
    const DriftReport report = std::move(driftReport_);
    driftReport_ = {};
    if (events_) events_->StateDrift(report.channel, report.added, report.removed, report.changed);
  }
}

}  // namespace tavlo::client::state
