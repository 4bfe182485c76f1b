/*
 * Keeps channels and users in two id-addressed stores, each with a name index beside it that holds
 * only ids and hashes. A membership is recorded twice, in the channel's member table and in the
 * user's channelCount and short channel list, and Join, Leave, Quit and DropChannel update both
 * sides. A user whose last channel goes is dropped through Forget, which frees the id for reuse.
 * Names are hashed with fold_, so an index entry has to be erased while the record still has its
 * old name.
 */
#include "client/state/model.hpp"

#include <algorithm>

namespace tavlo::client::state {
namespace {

constexpr std::size_t kShortField = 255;     // nick, user, host, account
// The largest value a 16-bit entry of lengths can hold.
constexpr std::size_t kLongField = 0xffff;   // away message, real name

std::size_t Room(Field field) {
  return field == Field::kAway || field == Field::kRealName ? kLongField : kShortField;
}

}  // namespace

// With a 32-byte std::string the members take 32 + 12 + 6 + 2 + 3 = 55 bytes, so one byte is spare
// before the record grows to 64.
static_assert(sizeof(UserRecord) <= 56);

// The texts lie end to end in Field order: with nick "bob" and user "b", the host starts at 3 + 1
// = 4. The view points into text and lasts only until that string changes.
std::string_view UserRecord::Get(Field field) const {
  std::size_t at = 0;
  const auto index = static_cast<std::size_t>(field);
  for (std::size_t i = 0; i < index; ++i) at += lengths[i];
  return std::string_view(text).substr(at, lengths[index]);
}

Model::Model() = default;
Model::~Model() = default;

// Mapping and mode rules go back to their defaults, while limits_ stays as set.
void Model::Reset() {
  channels_.clear();
  channelIndex_.Clear();
  chunks_.clear();
  nextUser_ = 0;
  freeUsers_.clear();
  freeUsers_.shrink_to_fit();
  userIndex_.Clear();
  rules_.Reset();
  fold_.Set(CaseMapping::kRfc1459);
}

// fold_ has to change before the rebuilds, because they hash each name with it.
void Model::SetMapping(CaseMapping mapping) {
  if (mapping == fold_.Mapping()) return;
  fold_.Set(mapping);
  // Names that folded apart may fold together now; the first keeps its
  // name and the state stays consistent, which is all a mid-session change
  // of mapping (no real server does it) can ask for.
  channelIndex_.Rebuild(fold_, [this](std::uint32_t id) { return std::string_view(channels_[id]->name); });
  userIndex_.Rebuild(fold_, [this](std::uint32_t id) { return Slot(id).Get(Field::kNick); });
}

ChannelId Model::FindChannel(std::string_view name) const {
  const std::uint32_t id =
      channelIndex_.Find(name, fold_, [this](std::uint32_t i) { return std::string_view(channels_[i]->name); });
  return id == NameIndex::kNone ? kNoChannel : static_cast<ChannelId>(id);
}

ChannelId Model::AddChannel(std::string_view name) {
  if (const ChannelId found = FindChannel(name); found != kNoChannel) return found;
  if (name.empty() || name.size() > kShortField || ChannelCount() >= limits_.channels ||
      ChannelCount() >= kNoChannel)
    return kNoChannel;
  // Takes the lowest free id, so ids stay dense and a dropped channel's id is soon given to
  // another. The count check above keeps them below kNoChannel.
  std::size_t id = 0;
  while (id < channels_.size() && channels_[id]) ++id;
  if (id == channels_.size()) channels_.emplace_back();
  channels_[id] = std::make_unique<ChannelRecord>();
  channels_[id]->name.assign(name);
  channelIndex_.Insert(static_cast<std::uint32_t>(id), name, fold_);
  return static_cast<ChannelId>(id);
}

// The users are released while the member table still exists, and the index entry goes before the
// record because it is found by record.name. Empty entries at the end are trimmed; those in the
// middle wait for AddChannel.
void Model::DropChannel(ChannelId channel) {
  ChannelRecord& record = Channel(channel);
  record.members.ForEach([&](std::uint32_t id, std::uint8_t) {
    UserRecord& user = Slot(id);
    Unlist(user, channel);
    if (--user.channelCount == 0) Forget(id);
  });
  channelIndex_.Erase(channel, record.name, fold_);
  channels_[channel].reset();
  while (!channels_.empty() && !channels_.back()) channels_.pop_back();
}

UserId Model::FindUser(std::string_view nick) const {
  return userIndex_.Find(nick, fold_, [this](std::uint32_t id) { return Slot(id).Get(Field::kNick); });
}

UserId Model::AddUser(std::string_view nick) {
  if (const UserId found = FindUser(nick); found != kNoUser) return found;
  if (nick.empty() || nick.size() > kShortField || UserCount() >= limits_.users ||
      UserCount() >= MemberTable::kMaxId)
    return kNoUser;
  UserId id;
  // Freed ids go first, so nextUser_ advances only when every id below it is live. Together with
  // the kMaxId check this keeps ids within the 24 bits of a member slot.
  if (!freeUsers_.empty()) {
    id = freeUsers_.back();
    freeUsers_.pop_back();
  } else {
    id = nextUser_++;
    if (id / kChunk >= chunks_.size()) chunks_.push_back(std::make_unique<UserRecord[]>(kChunk));
  }
  UserRecord& user = Slot(id);
  user = UserRecord{};
  user.text.assign(nick);
  user.lengths[0] = static_cast<std::uint16_t>(nick.size());
  user.live = true;
  userIndex_.Insert(id, nick, fold_);
  return id;
}

// Replaces one stretch of the shared string; the later texts shift and need no update, as their
// offsets are summed from lengths. The nick is refused here because a change to it must also reach
// userIndex_.
void Model::SetField(UserId id, Field field, std::string_view value) {
  if (field == Field::kNick || value.size() > Room(field)) return;
  UserRecord& user = Slot(id);
  const auto index = static_cast<std::size_t>(field);
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) at += user.lengths[i];
  if (user.Get(field) == value) return;
  user.text.replace(at, user.lengths[index], value);
  user.lengths[index] = static_cast<std::uint16_t>(value.size());
}

void Model::SetAway(UserId id, bool away, std::string_view message) {
  Slot(id).away = away;
  SetField(id, Field::kAway, away ? message : std::string_view());
}

// A change of case only, "bob" to "Bob", finds the user itself as holder, so nobody is quit and
// just the spelling changes. The index entry is removed under the old nick before the text is
// replaced, since its hash is where the search starts.
void Model::Rename(UserId id, std::string_view nick) {
  if (nick.empty() || nick.size() > kShortField) return;
  UserRecord& user = Slot(id);
  if (user.Get(Field::kNick) == nick) return;
  const UserId holder = FindUser(nick);
  if (holder != kNoUser && holder != id) Quit(holder);
  userIndex_.Erase(id, user.Get(Field::kNick), fold_);
  user.text.replace(0, user.lengths[0], nick);
  user.lengths[0] = static_cast<std::uint16_t>(nick.size());
  userIndex_.Insert(id, nick, fold_);
}

bool Model::Join(ChannelId channel, UserId id, std::uint8_t bits) {
  ChannelRecord& record = Channel(channel);
  if (record.members.Find(id) >= 0) {
    record.members.Set(id, bits);
    return true;
  }
  // The limit applies to new members only; one already present was updated above even in a full
  // channel.
  if (record.members.Size() >= limits_.membersPerChannel) {
    record.truncated = true;
    return false;
  }
  record.members.Set(id, bits);
  UserRecord& user = Slot(id);
  // listed equals channelCount exactly when the short list is complete. A fourth channel raises
  // only the count, to 4 against 3, which sends Quit to the full search.
  if (user.listed < UserRecord::kListed && user.listed == user.channelCount) user.channels[user.listed++] = channel;
  ++user.channelCount;
  return true;
}

// The last entry fills the gap, so order is not kept; a channel that was never listed changes
// nothing.
void Model::Unlist(UserRecord& user, ChannelId channel) {
  for (std::size_t i = 0; i < user.listed; ++i) {
    if (user.channels[i] != channel) continue;
    user.channels[i] = user.channels[--user.listed];
    return;
  }
}

void Model::Leave(ChannelId channel, UserId id) {
  if (!Channel(channel).members.Erase(id)) return;
  UserRecord& user = Slot(id);
  Unlist(user, channel);
  if (--user.channelCount == 0) Forget(id);
}

// Channel counts need no update here, because Forget wipes the whole record.
void Model::Quit(UserId id) {
  UserRecord& user = Slot(id);
  if (user.listed == user.channelCount) {
    for (std::size_t i = 0; i < user.listed; ++i) Channel(user.channels[i]).members.Erase(id);
  } else {
    for (std::size_t i = 0; i < channels_.size(); ++i)
      if (channels_[i]) channels_[i]->members.Erase(id);
  }
  Forget(id);
}

void Model::DropIfAlone(UserId id) {
  if (Slot(id).channelCount == 0) Forget(id);
}

void Model::Forget(UserId id) {
  UserRecord& user = Slot(id);
  userIndex_.Erase(id, user.Get(Field::kNick), fold_);
  user = UserRecord{};
  freeUsers_.push_back(id);
  // With no users left, numbering restarts at 0 and the free list is dropped; the chunks stay
  // allocated for the next users.
  if (userIndex_.Size() == 0) {
    nextUser_ = 0;
    freeUsers_.clear();
  }
}

std::size_t Model::HeldBytes() const {
  std::size_t bytes = channelIndex_.HeldBytes() + userIndex_.HeldBytes() + chunks_.size() * kChunk * sizeof(UserRecord);
  bytes += freeUsers_.capacity() * sizeof(UserId);
  for (const auto& channel : channels_)
    if (channel) bytes += sizeof(ChannelRecord) + channel->members.HeldBytes();
  ForEachUser([&](UserId id) {
    const std::string& text = Slot(id).text;
    // A capacity of 15 or less is taken as the string's inline room, already counted within
    // sizeof(UserRecord).
    if (text.capacity() > 15) bytes += text.capacity() + 1;
  });
  return bytes;
}

}  // namespace tavlo::client::state
