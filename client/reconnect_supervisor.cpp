#include "convert/ascii_text.hpp"
#include "client/reconnect_supervisor.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <utility>

namespace tavlo::client {
namespace {

bool HoldsLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// The words servers use when they refuse a client that comes back too soon:
// "Throttled: Reconnecting too fast", "Trying to reconnect too fast",
// "throttling".
bool SaysThrottled(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = convert::AsciiLower(c);
  return lower.find("throttl") != std::string::npos || lower.find("too fast") != std::string::npos;
}

}  // namespace

ReconnectSupervisor::ReconnectSupervisor(platform::Services& services, PolicyHost& host,
                                         std::function<void(const ServerAddress&)> connect)
    : services_(services), host_(host), connect_(std::move(connect)) {}

ReconnectSupervisor::~ReconnectSupervisor() = default;

void ReconnectSupervisor::SetPolicy(std::optional<ReconnectPolicy> policy) {
  if (!policy) {
    if (timer_) timer_->Cancel();
    policy_.reset();
    backoff_.reset();
    return;
  }
  for (const std::string& channel : policy->channels)
    if (HoldsLineBreak(channel) || ChannelName(channel).empty())
      throw std::invalid_argument("a channel of the reconnect policy is empty or holds a line break or NUL");
  for (const ServerAddress& server : policy->servers)
    if (HoldsLineBreak(server.host) || HoldsLineBreak(server.port))
      throw std::invalid_argument("a server of the reconnect policy holds a line break or NUL");
  if (!timer_) timer_ = services_.CreateTimer();
  if (!timer_) throw std::logic_error("reconnecting needs timers, and these services have none");
  policy_ = std::move(policy);
  backoff_ = std::make_unique<ReconnectBackoff>(*policy_);
}

void ReconnectSupervisor::HostConnected(ServerAddress address) {
  ++turn_;
  if (timer_) timer_->Cancel();
  last_ = std::move(address);
  nextServer_ = 0;
  if (policy_) {
    const auto& servers = policy_->servers;
    for (std::size_t i = 0; i < servers.size(); ++i)
      if (servers[i].host == last_.host && servers[i].port == last_.port) nextServer_ = i + 1;
  }
  throttled_ = false;
  welcomed_ = false;
  joined_.clear();
}

void ReconnectSupervisor::Stop() {
  ++turn_;
  if (timer_) timer_->Cancel();
  throttled_ = false;
  welcomed_ = false;
  joined_.clear();
  carried_.clear();
}

void ReconnectSupervisor::Lost() {
  if (welcomed_) carried_ = joined_;
  welcomed_ = false;
  joined_.clear();
  if (!policy_ || !timer_ || timer_->Pending()) return;
  const bool throttled = std::exchange(throttled_, false);
  ServerAddress next = last_;
  if (!policy_->servers.empty()) next = policy_->servers[nextServer_++ % policy_->servers.size()];
  if (next.host.empty()) return;  // never connected: nothing to go back to
  const auto delay = backoff_->Next(services_.Now(), throttled);
  ++turn_;
  timer_->Start(delay, [this, next] { Attempt(next); });
  host_.PolicyEvents().ReconnectScheduled(static_cast<std::int64_t>(delay.count()), next.host, next.port);
}

void ReconnectSupervisor::Attempt(const ServerAddress& address) {
  const std::uint64_t turn = ++turn_;
  host_.PolicyEvents().Reconnecting(address.host, address.port);
  if (turn != turn_) return;  // the host connected, disconnected or asked again from that event
  throttled_ = false;
  welcomed_ = false;
  joined_.clear();
  try {
    connect_(address);
  } catch (const std::exception& error) {
    // Reported like a connection that failed at once; the next server waits its turn.
    host_.PolicyEvents().ConnectionClosed(error.what());
    if (turn == turn_) Lost();
  }
}

void ReconnectSupervisor::NoteLine(const Message& message, bool fromUs) {
  if (!policy_) return;
  const std::string_view command = message.Command();
  if (command == "ERROR") {
    if (SaysThrottled(message.Param(0))) throttled_ = true;
  } else if (!fromUs) {
    if (command == "KICK" && host_.SameName(message.Param(1), host_.CurrentNick())) Forget(message.Param(0));
  } else if (command == "JOIN") {
    Remember(message.Param(0));
  } else if (command == "PART") {
    std::string_view list = message.Param(0);
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      Forget(list.substr(0, comma));
      list = comma == list.npos ? std::string_view() : list.substr(comma + 1);
    }
  }
}

void ReconnectSupervisor::AfterLine(const Message& message) {
  if (!policy_ || message.Command() != "001" || welcomed_) return;
  welcomed_ = true;
  backoff_->Welcomed(services_.Now());
  // The host's channels first, then those we were in and it did not list.
  std::vector<std::string> lines;
  for (const std::string& channel : policy_->channels) lines.push_back("JOIN " + channel);
  for (const std::string& channel : carried_) {
    const bool listed = std::any_of(policy_->channels.begin(), policy_->channels.end(),
                                    [&](const std::string& entry) { return host_.SameName(ChannelName(entry), channel); });
    if (!listed) lines.push_back("JOIN " + channel);
  }
  carried_.clear();
  for (const std::string& line : lines) host_.SendPolicyLine(line);
}

void ReconnectSupervisor::Remember(std::string_view channel) {
  if (channel.empty() || joined_.size() >= kMaxRememberedChannels) return;
  for (const std::string& known : joined_)
    if (host_.SameName(known, channel)) return;
  joined_.emplace_back(channel);
}

void ReconnectSupervisor::Forget(std::string_view channel) {
  std::erase_if(joined_, [&](const std::string& known) { return host_.SameName(known, channel); });
}

}  // namespace tavlo::client
