#pragma once
// The tracked state itself: channels with their members, and users. Only
// the primitives live here (add, remove, rename, set a field), each keeping
// the two sides consistent and every count within its limit; what a line
// means is the apply functions' business (apply.hpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/state/member_table.hpp"
#include "client/state/mode_rules.hpp"
#include "client/state/name_fold.hpp"
#include "client/state/name_index.hpp"
#include "tavlo/state.hpp"

namespace tavlo::client::state {

using UserId = std::uint32_t;
using ChannelId = std::uint16_t;
inline constexpr UserId kNoUser = NameIndex::kNone;
inline constexpr ChannelId kNoChannel = 0xffff;

enum class Field : std::uint8_t { kNick, kUser, kHost, kAccount, kAway, kRealName };

// One user in 56 bytes: the six texts share one string (a nick alone fits
// its inline room), with their lengths beside it.
struct UserRecord {
  static constexpr std::size_t kListed = 3;
  std::string text;
  std::array<std::uint16_t, 6> lengths{};
  // The first channels the user is in; beyond kListed a departure looks
  // through all channels instead (few users share that many with us).
  std::array<ChannelId, kListed> channels{};
  std::uint16_t channelCount = 0;
  std::uint8_t listed = 0;
  bool live = false;
  bool away = false;

  std::string_view Get(Field field) const;
};

struct ChannelRecord {
  std::string name, topic, topicSetBy;
  std::int64_t topicTime = 0;
  std::string modes;  // letters in force
  std::vector<std::pair<char, std::string>> parameters;
  MemberTable members;
  bool truncated = false;
  bool namesBurst = false;    // 353s are arriving; 366 ends them
  bool namesKnown = false;    // one full NAMES list has been seen since we joined
};

class Model {
 public:
  Model();
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  void Reset();
  void SetLimits(const StateLimits& limits) { limits_ = limits; }
  const StateLimits& Limits() const { return limits_; }
  void SetMapping(CaseMapping mapping);
  const NameFold& Fold() const { return fold_; }
  ModeRules& Rules() { return rules_; }
  const ModeRules& Rules() const { return rules_; }

  // --- channels ---
  ChannelId FindChannel(std::string_view name) const;
  // The channel, added when new; kNoChannel past the channel limit.
  ChannelId AddChannel(std::string_view name);
  // Our own departure: the channel goes, and every user it alone held.
  void DropChannel(ChannelId channel);
  ChannelRecord& Channel(ChannelId channel) { return *channels_[channel]; }
  const ChannelRecord& Channel(ChannelId channel) const { return *channels_[channel]; }
  std::size_t ChannelCount() const { return channelIndex_.Size(); }
  template <class Visit>
  void ForEachChannel(Visit&& visit) const {
    for (std::size_t i = 0; i < channels_.size(); ++i)
      if (channels_[i]) visit(static_cast<ChannelId>(i));
  }

  // --- users ---
  UserId FindUser(std::string_view nick) const;
  // The user, added when new; kNoUser past the user limit or for a nick no
  // server would send (empty, longer than 255 bytes).
  UserId AddUser(std::string_view nick);
  const UserRecord& User(UserId user) const { return Slot(user); }
  std::size_t UserCount() const { return userIndex_.Size(); }
  template <class Visit>
  void ForEachUser(Visit&& visit) const {
    for (UserId id = 0; id < nextUser_; ++id)
      if (Slot(id).live) visit(id);
  }
  // Sets one text of the user (the nick through Rename); a text too long to
  // keep leaves the old one.
  void SetField(UserId user, Field field, std::string_view value);
  void SetAway(UserId user, bool away, std::string_view message);
  // A nick change. A different user already holding the new nick is stale
  // (we missed its departure) and goes first.
  void Rename(UserId user, std::string_view nick);

  // --- memberships ---
  // Adds the member, or sets its bits when already one; false when the
  // member limit kept it out (the channel is then Truncated).
  bool Join(ChannelId channel, UserId user, std::uint8_t bits);
  // The user leaves one channel, and the state when it was the last.
  void Leave(ChannelId channel, UserId user);
  // The user leaves every channel and the state.
  void Quit(UserId user);
  // Drops a user who is in no channel (one added for a line that then found
  // no channel to put it in).
  void DropIfAlone(UserId user);

  // Views for the public API (their constructors are the model's to call).
  UserView ViewOfUser(UserId user) const { return UserView(*this, user); }
  ChannelView ViewOfChannel(ChannelId channel) const { return ChannelView(*this, channel); }

  // Bytes held by the tables and records (not the allocator's own overhead).
  std::size_t HeldBytes() const;

 private:
  static constexpr std::size_t kChunk = 1024;
  UserRecord& Slot(UserId id) { return chunks_[id / kChunk][id % kChunk]; }
  const UserRecord& Slot(UserId id) const { return chunks_[id / kChunk][id % kChunk]; }
  void Unlist(UserRecord& user, ChannelId channel);
  void Forget(UserId user);

  StateLimits limits_;
  NameFold fold_;
  ModeRules rules_;
  std::vector<std::unique_ptr<ChannelRecord>> channels_;
  NameIndex channelIndex_;
  std::vector<std::unique_ptr<UserRecord[]>> chunks_;
  UserId nextUser_ = 0;          // ids below it have been handed out
  std::vector<UserId> freeUsers_;
  NameIndex userIndex_;
};

}  // namespace tavlo::client::state
