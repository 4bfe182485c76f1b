// The public iRC: every member hands over to the internal client, so the
// public header carries none of the receive path's or the dispatcher's types.
#include "client/irc_client.hpp"
#include "tavlo/irc.hpp"

namespace tavlo {

iRC::iRC(platform::Services& services, IrcEvents* events)
    : client_(std::make_unique<client::IrcClient>(services, events)) {}
iRC::~iRC() = default;

void iRC::SetEvents(IrcEvents* events) { client_->SetEvents(events); }

const std::string& iRC::Host() const { return client_->Host(); }
void iRC::SetHost(std::string value) { client_->SetHost(std::move(value)); }
const std::string& iRC::Port() const { return client_->Port(); }
void iRC::SetPort(std::string value) { client_->SetPort(std::move(value)); }
const std::string& iRC::Nick() const { return client_->Nick(); }
void iRC::SetNick(std::string_view value) { client_->SetNick(value); }
const std::string& iRC::Email() const { return client_->Email(); }
void iRC::SetEmail(std::string value) { client_->SetEmail(std::move(value)); }
const std::string& iRC::RealName() const { return client_->RealName(); }
void iRC::SetRealName(std::string value) { client_->SetRealName(std::move(value)); }
bool iRC::AllowIdent() const { return client_->AllowIdent(); }
void iRC::SetAllowIdent(bool value) { client_->SetAllowIdent(value); }
const std::string& iRC::IrcServer() const { return client_->IrcServer(); }
std::uint64_t iRC::TotalBytes() const { return client_->TotalBytes(); }
bool iRC::IsConnected() const { return client_->IsConnected(); }

std::optional<std::string> iRC::Connect(std::string_view host, std::string_view port) {
  return client_->Connect(host, port);
}
void iRC::Disconnect() { client_->Disconnect(); }

void iRC::SetFloodControl(bool on) { client_->SetFloodControl(on); }
void iRC::SetFloodControl(FloodPolicy policy) { client_->SetFloodControl(policy); }
bool iRC::FloodControl() const { return client_->FloodControl(); }
FloodPolicy iRC::FloodControlPolicy() const { return client_->FloodControlPolicy(); }
std::size_t iRC::QueuedLines() const { return client_->QueuedLines(); }
std::uint64_t iRC::DroppedQueuedLines() const { return client_->DroppedQueuedLines(); }

const ServerSupportMap& iRC::ServerSupport() const { return client_->ServerSupport(); }
std::optional<std::string> iRC::ServerSupportValue(std::string_view key) const {
  return client_->ServerSupportValue(key);
}
void iRC::SetServerSupportLimit(std::size_t bytes) { client_->SetServerSupportLimit(bytes); }
std::size_t iRC::ServerSupportLimit() const { return client_->ServerSupportLimit(); }
bool iRC::SameNick(std::string_view a, std::string_view b) const { return client_->SameNick(a, b); }
std::string iRC::UserHost() const { return client_->UserHost(); }

void iRC::PrivateChat(std::string_view nick, std::string_view message) { client_->PrivateChat(nick, message); }
void iRC::Join(std::string_view channel, std::string_view key) { client_->Join(channel, key); }
void iRC::Part(std::string_view channel, std::string_view reason) { client_->Part(channel, reason); }
void iRC::Notice(std::string_view target, std::string_view text) { client_->Notice(target, text); }
void iRC::Action(std::string_view target, std::string_view text) { client_->Action(target, text); }
void iRC::Quit(std::string_view reason) { client_->Quit(reason); }
void iRC::Kick(std::string_view channel, std::string_view nick, std::string_view reason) {
  client_->Kick(channel, nick, reason);
}
void iRC::SetTopic(std::string_view channel, std::string_view topic) { client_->SetTopic(channel, topic); }
void iRC::Mode(std::string_view target, std::string_view modes) { client_->Mode(target, modes); }
void iRC::Invite(std::string_view nick, std::string_view channel) { client_->Invite(nick, channel); }
void iRC::ChannelChat(std::string_view channel, std::string_view message) {
  client_->ChannelChat(channel, message);
}
void iRC::SendRaw(std::string_view rawData) { client_->SendRaw(rawData); }

std::optional<std::string> iRC::GetToken(std::string_view strData, std::int16_t intToken,
                                         std::int16_t intAscii) const {
  return client_->GetToken(strData, intToken, intAscii);
}

void iRC::ReadProperties(platform::PropertyBag& bag) { client_->ReadProperties(bag); }
void iRC::WriteProperties(platform::PropertyBag& bag) const { client_->WriteProperties(bag); }
void iRC::Resize(platform::Extent& extent) const { client_->Resize(extent); }

const platform::Socket& iRC::ServerSocket() const { return client_->ServerSocket(); }

void iRC::SetServerPassword(Secret password) { client_->SetServerPassword(std::move(password)); }
bool iRC::HasServerPassword() const { return client_->HasServerPassword(); }
void iRC::SetCapabilities(std::vector<std::string> names) { client_->SetCapabilities(std::move(names)); }
const std::vector<std::string>& iRC::Capabilities() const { return client_->Capabilities(); }
const std::vector<std::string>& iRC::AcknowledgedCapabilities() const { return client_->AcknowledgedCapabilities(); }
void iRC::SetCapabilityTimeout(std::chrono::milliseconds timeout) { client_->SetCapabilityTimeout(timeout); }
std::chrono::milliseconds iRC::CapabilityTimeout() const { return client_->CapabilityTimeout(); }
void iRC::SetSaslPlain(std::string account, Secret password) {
  client_->SetSaslPlain(std::move(account), std::move(password));
}
void iRC::SetSaslScramSha256(std::string account, Secret password) {
  client_->SetSaslScramSha256(std::move(account), std::move(password));
}
void iRC::SetSaslExternal(std::string identity) { client_->SetSaslExternal(std::move(identity)); }
void iRC::ClearSasl() { client_->ClearSasl(); }
SaslMechanism iRC::Sasl() const { return client_->Sasl(); }
const std::string& iRC::Account() const { return client_->Account(); }
void iRC::SetStateTracking(bool on) { client_->SetStateTracking(on); }
bool iRC::StateTracking() const { return client_->StateTracking(); }
NetworkState iRC::State() const { return client_->State(); }
void iRC::SetStateLimits(StateLimits limits) { client_->SetStateLimits(limits); }
StateLimits iRC::StateLimitsInUse() const { return client_->StateLimitsInUse(); }
void iRC::SetDriftCheck(std::chrono::milliseconds every) { client_->SetDriftCheck(every); }
std::chrono::milliseconds iRC::DriftCheck() const { return client_->DriftCheck(); }
void iRC::SetMonitor(std::vector<std::string> nicks) { client_->SetMonitor(std::move(nicks)); }
const std::vector<std::string>& iRC::Monitor() const { return client_->Monitor(); }

std::span<const MessageTag> iRC::Tags() const { return client_->Tags().All(); }
const Message& iRC::CurrentMessage() const { return client_->CurrentMessage(); }
std::optional<std::string_view> iRC::Tag(std::string_view key) const { return client_->Tags().Find(key); }
std::optional<std::chrono::system_clock::time_point> iRC::ServerTime() const { return client_->Tags().ServerTime(); }
void iRC::SetReconnectPolicy(std::optional<ReconnectPolicy> policy) { client_->SetReconnectPolicy(std::move(policy)); }
const std::optional<ReconnectPolicy>& iRC::ReconnectPolicyInUse() const { return client_->ReconnectPolicyInUse(); }
void iRC::Reconnect() { client_->Reconnect(); }
void iRC::SetBotMode(bool on) { client_->SetBotMode(on); }
void iRC::SetStsPolicy(std::optional<StsSettings> settings) { client_->SetStsPolicy(std::move(settings)); }
const std::optional<StsSettings>& iRC::StsPolicyInUse() const { return client_->StsPolicyInUse(); }
std::vector<StsHostPolicy> iRC::StsPolicies() const { return client_->StsPolicies(); }
void iRC::SetStsPolicies(std::vector<StsHostPolicy> policies) { client_->SetStsPolicies(std::move(policies)); }
void iRC::SetCtcpFloodLimit(std::optional<CtcpFloodPolicy> policy) { client_->SetCtcpFloodLimit(policy); }
std::optional<CtcpFloodPolicy> iRC::CtcpFloodLimitInUse() const { return client_->CtcpFloodLimitInUse(); }
std::uint64_t iRC::DroppedCtcp() const { return client_->DroppedCtcp(); }
std::string_view iRC::CurrentBatch() const { return client_->CurrentBatch(); }
std::string_view iRC::CurrentLabel() const { return client_->CurrentLabel(); }
std::string iRC::SendLabeled(std::string_view line) { return client_->SendLabeled(line); }
void iRC::AssumeAcknowledged(std::vector<std::string> names) { client_->AssumeAcknowledged(names); }
bool iRC::BotMode() const { return client_->BotMode(); }
void iRC::SetRejoinPolicy(std::optional<RejoinPolicy> policy) { client_->SetRejoinPolicy(std::move(policy)); }
const std::optional<RejoinPolicy>& iRC::RejoinPolicyInUse() const { return client_->RejoinPolicyInUse(); }
void iRC::SetNickRegainPolicy(std::optional<NickRegainPolicy> policy) { client_->SetNickRegainPolicy(std::move(policy)); }
const std::optional<NickRegainPolicy>& iRC::NickRegainPolicyInUse() const { return client_->NickRegainPolicyInUse(); }
void iRC::SetLivenessCheck(LivenessPolicy policy) { client_->SetLivenessCheck(policy); }
LivenessPolicy iRC::LivenessCheck() const { return client_->LivenessCheckPolicy(); }

}  // namespace tavlo
