// IrcClient: Strict Transport Security (IRCv3 sts): following a server's
// offer, and connecting with TLS to hosts that have a policy.
#include <string>

#include "client/irc_client.hpp"

namespace tavlo {

void client::IrcClient::SetStsPolicy(std::optional<StsSettings> settings) {
  sts_ = std::move(settings);
  if (sts_) {
    stsStore_.SetLimits(*sts_);
    caps_.SetStsHandler([this](std::string_view value) { OnStsOffer(value); });
  } else {
    caps_.SetStsHandler(nullptr);
  }
}

std::optional<std::pair<std::uint16_t, std::string_view>> client::IrcClient::StsUpgradeFor(std::string_view host) const {
  if (!sts_) return std::nullopt;
  if (const auto stored = stsStore_.Find(host, WallNow())) return std::pair{stored->port, std::string_view("stored")};
  for (const auto& [known, port] : stsUpgrades_)
    if (SameHost(known, host)) return std::pair{port, std::string_view("offered")};
  return std::nullopt;
}

void client::IrcClient::OnStsOffer(std::string_view value) {
  if (!sts_ || !connUp_) return;
  const StsOffer offer = ReadStsOffer(value);
  if (!connTls_) {
    // Over plain text only the port counts: a duration there could be anyone's.
    if (!offer.port) return;
    const std::string host = connHost_;
    const std::uint16_t port = *offer.port;
    std::erase_if(stsUpgrades_, [&](const auto& known) { return SameHost(known.first, host); });
    if (stsUpgrades_.size() >= kMaxStsUpgrades) stsUpgrades_.erase(stsUpgrades_.begin());
    stsUpgrades_.emplace_back(host, port);
    const std::uint64_t session = ++session_;
    events_->StsUpgrade(host, port, "offered");
    if (session != session_) return;  // the host connected or disconnected from that event
    // Nothing more goes over the plain connection, not even what waits in the queue.
    socket_->Close();
    DropQueuedLines();
    EndSession();
    try {
      OpenForPolicy(host, "+" + std::to_string(port));
    } catch (const std::exception& error) {
      ReportLoss(error.what());
    }
    return;
  }
  // Over TLS only the duration counts: the port is the one we are on. A
  // server whose certificate was not checked (verification off) could be
  // anyone's, so its duration is no policy: it neither stores, refreshes
  // nor removes one.
  if (!offer.duration || !socket_->TlsVerified()) return;
  if (*offer.duration == 0) {
    stsStore_.Remove(connHost_);
    stsHeld_ = false;
    events_->StsPolicy(connHost_, connPort_, 0);
    return;
  }
  const auto now = WallNow();
  stsStore_.Learn(connHost_, connPort_, *offer.duration, now);
  stsHeld_ = true;
  const auto stored = stsStore_.Find(connHost_, now);
  events_->StsPolicy(connHost_, connPort_, stored ? static_cast<std::int64_t>(stored->duration.count()) : 0);
}

}  // namespace tavlo
