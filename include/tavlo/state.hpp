#pragma once
/// \file
/// What an iRC component knows about the network while state tracking is on
/// (iRC::SetStateTracking): the channels we are in, their members with their
/// prefix modes, and the users sharing a channel with us, ourselves included.
///
/// The views are read-only and cheap to copy; a view and every text it gives
/// stay valid until the component handles its next line or is told to do
/// something (Connect, Disconnect, a setter). Read them during any event, or
/// between events.
///
/// When a line changes the state:
/// - every line is applied before its first event (RawData) is raised, so its
///   handlers see the state after it: Join sees the user who joined, with the
///   account an extended-join named; ModeStatus sees the new modes; a
///   NickChange sees the new nick; NAMES (366) sees the whole list;
/// - except PART, KICK and QUIT, applied after the line's last event: Part,
///   Kick and Disconnect still see the departing user (and, when we are the
///   one leaving, the channel); right after them the user, or the channel, is
///   gone;
/// - the state is emptied when the connection ends (before ConnectionClosed)
///   and by Connect and Disconnect.
///
/// Names fold as the server's CASEMAPPING says (iRC::SameNick): a lookup by
/// "ALICE" finds "alice" on an rfc1459 server. Names are kept as last spelt.
/// Every count is bounded (StateLimits); what does not fit is not tracked,
/// and the channel says so (Truncated).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

namespace client::state {
class Model;
}

/// Bounds on what state tracking keeps (iRC::SetStateLimits).
struct StateLimits {
  /// The largest real channels have tens of thousands of members; a bot is in
  /// a few hundred channels at most.
  std::size_t channels = 1000;
  /// Members kept per channel at most.
  std::size_t membersPerChannel = 100000;
  /// Users kept at most, over all channels.
  std::size_t users = 250000;
};

/// A tracked user, read-only; valid as the file's description says.
class UserView {
 public:
  /// The nick, as last spelt.
  std::string_view Nick() const;
  /// Each is empty until a line has told it (JOIN's mask, 353 with
  /// userhost-in-names, WHO, WHOX, CHGHOST, ACCOUNT, extended-join, SETNAME).
  std::string_view User() const;
  /// The host, once a line has told it.
  std::string_view Host() const;
  /// Empty when not logged in, or not known to be.
  std::string_view Account() const;
  /// Known to be away (AWAY, 301, a 'G' in WHO); the message may be unknown
  /// (empty) when only WHO's flag told it.
  bool Away() const;
  /// The away message, when known.
  std::string_view AwayMessage() const;
  /// The real name, once WHO, WHOX, extended-join or SETNAME told it.
  std::string_view RealName() const;
  /// How many of our channels this user is in.
  std::size_t ChannelCount() const;

 private:
  friend class client::state::Model;
  UserView(const client::state::Model& model, std::uint32_t id) : model_(&model), id_(id) {}
  const client::state::Model* model_;
  std::uint32_t id_;
};

/// A channel we are in, read-only; valid as the file's description says.
class ChannelView {
 public:
  /// The channel's name, as last spelt.
  std::string_view Name() const;
  /// The topic, as far as told (332, TOPIC); empty otherwise.
  std::string_view Topic() const;
  /// Who set the topic and when (333), as far as told: empty and 0 otherwise.
  std::string_view TopicSetBy() const;
  /// When the topic was set (333), in Unix seconds; 0 when not told.
  std::int64_t TopicTime() const;
  /// The mode letters in force, without '+' or parameters ("nt"); list modes
  /// (bans, exceptions) are not kept.
  std::string_view Modes() const;
  /// The parameter of a mode that takes one (CHANMODES types B and C, "k",
  /// "l"), when set.
  std::optional<std::string_view> ModeParameter(char mode) const;
  /// The number of members kept.
  std::size_t MemberCount() const;
  /// A member's prefix symbols in the server's PREFIX order, highest first
  /// ("@+"), "" for a member without any; nullopt for a nick not in the channel.
  std::optional<std::string> MemberPrefixes(std::string_view nick) const;
  /// Every member with its prefix symbols, in no particular order.
  void ForEachMember(const std::function<void(const UserView& user, std::string_view prefixes)>& visit) const;
  /// A member was not kept because of StateLimits.
  bool Truncated() const;

 private:
  friend class client::state::Model;
  ChannelView(const client::state::Model& model, std::uint16_t id) : model_(&model), id_(id) {}
  const client::state::Model* model_;
  std::uint16_t id_;
};

/// What an iRC component tracks (iRC::State()): the channels we are in and
/// the users in them.
class NetworkState {
 public:
  /// Whether tracking is on; when off everything below is empty.
  bool Tracking() const;
  /// The number of channels kept.
  std::size_t ChannelCount() const;
  /// The number of users kept.
  std::size_t UserCount() const;
  /// The channel of that name (folded by CASEMAPPING); nothing when we are not in it.
  std::optional<ChannelView> Channel(std::string_view name) const;
  /// The user of that nick (folded by CASEMAPPING); nothing when not tracked.
  std::optional<UserView> User(std::string_view nick) const;
  /// Every channel, in no particular order.
  void ForEachChannel(const std::function<void(const ChannelView& channel)>& visit) const;
  /// Every user, in no particular order.
  void ForEachUser(const std::function<void(const UserView& user)>& visit) const;
  /// The server's prefix modes and their symbols, highest first ("ov", "@+"
  /// until 005 names them).
  std::string_view PrefixModes() const;
  /// The symbols of PrefixModes, in the same order.
  std::string_view PrefixSymbols() const;

  /// An empty state (tracking off).
  NetworkState() = default;
  /// The state of a component's model; iRC::State() makes it.
  explicit NetworkState(const client::state::Model* model) : model_(model) {}

 private:
  const client::state::Model* model_ = nullptr;
};

}  // namespace tavlo
