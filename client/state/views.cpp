// The public read-only views of the tracked state (<tavlo/state.hpp>).
#include "client/state/model.hpp"

namespace tavlo {

using client::state::ChannelRecord;
using client::state::Field;
using client::state::Model;
using client::state::UserRecord;

std::string_view UserView::Nick() const { return model_->User(id_).Get(Field::kNick); }
std::string_view UserView::User() const { return model_->User(id_).Get(Field::kUser); }
std::string_view UserView::Host() const { return model_->User(id_).Get(Field::kHost); }
std::string_view UserView::Account() const { return model_->User(id_).Get(Field::kAccount); }
bool UserView::Away() const { return model_->User(id_).away; }
std::string_view UserView::AwayMessage() const { return model_->User(id_).Get(Field::kAway); }
std::string_view UserView::RealName() const { return model_->User(id_).Get(Field::kRealName); }
std::size_t UserView::ChannelCount() const { return model_->User(id_).channelCount; }

std::string_view ChannelView::Name() const { return model_->Channel(id_).name; }
std::string_view ChannelView::Topic() const { return model_->Channel(id_).topic; }
std::string_view ChannelView::TopicSetBy() const { return model_->Channel(id_).topicSetBy; }
std::int64_t ChannelView::TopicTime() const { return model_->Channel(id_).topicTime; }
std::string_view ChannelView::Modes() const { return model_->Channel(id_).modes; }
std::size_t ChannelView::MemberCount() const { return model_->Channel(id_).members.Size(); }
bool ChannelView::Truncated() const { return model_->Channel(id_).truncated; }

std::optional<std::string_view> ChannelView::ModeParameter(char mode) const {
  for (const auto& [letter, value] : model_->Channel(id_).parameters)
    if (letter == mode) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::string> ChannelView::MemberPrefixes(std::string_view nick) const {
  const auto user = model_->FindUser(nick);
  if (user == client::state::kNoUser) return std::nullopt;
  const int bits = model_->Channel(id_).members.Find(user);
  if (bits < 0) return std::nullopt;
  char symbols[client::state::ModeRules::kMaxPrefixes];
  const std::size_t n = model_->Rules().Render(static_cast<std::uint8_t>(bits), symbols);
  return std::string(symbols, n);
}

void ChannelView::ForEachMember(const std::function<void(const UserView&, std::string_view)>& visit) const {
  const Model& model = *model_;
  model.Channel(id_).members.ForEach([&](std::uint32_t user, std::uint8_t bits) {
    char symbols[client::state::ModeRules::kMaxPrefixes];
    const std::size_t n = model.Rules().Render(bits, symbols);
    visit(model.ViewOfUser(user), std::string_view(symbols, n));
  });
}

bool NetworkState::Tracking() const { return model_ != nullptr; }
std::size_t NetworkState::ChannelCount() const { return model_ ? model_->ChannelCount() : 0; }
std::size_t NetworkState::UserCount() const { return model_ ? model_->UserCount() : 0; }

std::optional<ChannelView> NetworkState::Channel(std::string_view name) const {
  if (!model_) return std::nullopt;
  const auto channel = model_->FindChannel(name);
  if (channel == client::state::kNoChannel) return std::nullopt;
  return model_->ViewOfChannel(channel);
}

std::optional<UserView> NetworkState::User(std::string_view nick) const {
  if (!model_) return std::nullopt;
  const auto user = model_->FindUser(nick);
  if (user == client::state::kNoUser) return std::nullopt;
  return model_->ViewOfUser(user);
}

void NetworkState::ForEachChannel(const std::function<void(const ChannelView&)>& visit) const {
  if (!model_) return;
  model_->ForEachChannel([&](client::state::ChannelId channel) { visit(model_->ViewOfChannel(channel)); });
}

void NetworkState::ForEachUser(const std::function<void(const UserView&)>& visit) const {
  if (!model_) return;
  model_->ForEachUser([&](client::state::UserId user) { visit(model_->ViewOfUser(user)); });
}

std::string_view NetworkState::PrefixModes() const { return model_ ? model_->Rules().Modes() : "ov"; }
std::string_view NetworkState::PrefixSymbols() const { return model_ ? model_->Rules().Symbols() : "@+"; }

}  // namespace tavlo
