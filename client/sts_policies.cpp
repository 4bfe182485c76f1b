#include "client/sts_policies.hpp"

#include <algorithm>

#include "convert/ascii_text.hpp"
#include "convert/decimal_number.hpp"

namespace tavlo::client {
namespace {

bool UsableHost(std::string_view host) {
  return !host.empty() && host.find_first_of(std::string_view(" \r\n\0", 4)) == std::string_view::npos;
}

}  // namespace

bool SameHost(std::string_view a, std::string_view b) { return convert::EqualsIgnoreCase(a, b); }

StsOffer ReadStsOffer(std::string_view value) {
  StsOffer offer;
  bool portSeen = false, durationSeen = false;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view token = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    const std::size_t equals = token.find('=');
    const std::string_view key = token.substr(0, equals);
    const std::string_view number = equals == std::string_view::npos ? std::string_view() : token.substr(equals + 1);
    // ParseDecimal takes a leading '-' for signed types only; these are unsigned.
    if (key == "port") {
      if (portSeen) return {};
      portSeen = true;
      const auto port = convert::ParseDecimal<std::uint16_t>(number);
      if (port && *port != 0) offer.port = port;
    } else if (key == "duration") {
      if (durationSeen) return {};
      durationSeen = true;
      offer.duration = convert::ParseDecimal<std::uint64_t>(number);
    }
  }
  return offer;
}

void StsPolicyStore::SetLimits(const StsSettings& settings) {
  maxHosts_ = settings.maxHosts;
  maxDuration_ = std::max(settings.maxDuration, std::chrono::seconds(0));
  while (policies_.size() > maxHosts_) {
    const auto first = std::min_element(policies_.begin(), policies_.end(),
                                        [](const StsHostPolicy& a, const StsHostPolicy& b) { return a.expires < b.expires; });
    policies_.erase(first);
  }
}

std::chrono::seconds StsPolicyStore::Bounded(std::uint64_t seconds) const {
  const auto limit = static_cast<std::uint64_t>(maxDuration_.count());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, limit)));
}

void StsPolicyStore::Learn(std::string_view host, std::uint16_t port, std::uint64_t seconds, Clock::time_point now) {
  const std::chrono::seconds duration = Bounded(seconds);
  Put(StsHostPolicy{std::string(host), port, now + duration, duration});
}

void StsPolicyStore::Put(StsHostPolicy policy) {
  Remove(policy.host);
  if (maxHosts_ == 0) return;
  if (policies_.size() >= maxHosts_) {
    const auto first = std::min_element(policies_.begin(), policies_.end(),
                                        [](const StsHostPolicy& a, const StsHostPolicy& b) { return a.expires < b.expires; });
    policies_.erase(first);
  }
  policies_.push_back(std::move(policy));
}

void StsPolicyStore::Remove(std::string_view host) {
  std::erase_if(policies_, [&](const StsHostPolicy& policy) { return SameHost(policy.host, host); });
}

std::optional<StsHostPolicy> StsPolicyStore::Find(std::string_view host, Clock::time_point now) const {
  for (const StsHostPolicy& policy : policies_)
    if (SameHost(policy.host, host) && policy.expires > now) return policy;
  return std::nullopt;
}

void StsPolicyStore::Reschedule(std::string_view host, Clock::time_point now) {
  for (StsHostPolicy& policy : policies_)
    if (SameHost(policy.host, host)) policy.expires = now + policy.duration;
}

std::vector<StsHostPolicy> StsPolicyStore::Valid(Clock::time_point now) const {
  std::vector<StsHostPolicy> valid;
  for (const StsHostPolicy& policy : policies_)
    if (policy.expires > now) valid.push_back(policy);
  return valid;
}

void StsPolicyStore::Replace(std::vector<StsHostPolicy> policies, Clock::time_point now) {
  policies_.clear();
  for (StsHostPolicy& policy : policies) {
    if (!UsableHost(policy.host) || policy.port == 0 || policy.expires <= now) continue;
    // A saved file's duration is bounded like a server's, and so is how far off its expiry lies.
    policy.duration = std::clamp(policy.duration, std::chrono::seconds(0), maxDuration_);
    if (policy.expires - now > maxDuration_) policy.expires = now + maxDuration_;
    Put(std::move(policy));
  }
}

}  // namespace tavlo::client
