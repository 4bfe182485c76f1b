// JOIN, NICK, NAMES (353, 366), and the departures PART, KICK and QUIT.
#include "client/state/apply.hpp"

namespace tavlo::client::state {
namespace {

constexpr std::uint8_t kMark = 0x80;  // seen in the NAMES burst under way
constexpr std::uint8_t kPrefixBits = 0x7f;

bool IsOwn(const ApplyContext& context, std::string_view nick) {
  return context.model.Fold().Equal(nick, context.ownNick);
}

std::string_view AccountName(std::string_view account) {
  return account == "*" || account == "0" ? std::string_view() : account;
}

void NoteMask(Model& model, UserId user, std::string_view userName, std::string_view host) {
  if (!userName.empty()) model.SetField(user, Field::kUser, userName);
  if (!host.empty()) model.SetField(user, Field::kHost, host);
}

void AppendNick(std::string& out, const Model& model, UserId user) {
  if (!out.empty()) out.push_back(' ');
  out.append(model.User(user).Get(Field::kNick));
}

}  // namespace

bool ApplyJoin(const ApplyContext& context, const Line& line) {
  Model& model = context.model;
  if (line.User().empty() && line.Host().empty()) return false;  // a server, not a user
  const bool own = IsOwn(context, line.Nick());
  bool joined = false;
  ForEachListed(line.Param(0), [&](std::string_view name) {
    ChannelId channel = model.FindChannel(name);
    if (own) {
      channel = model.AddChannel(name);
      if (channel == kNoChannel) return;
      ChannelRecord& record = model.Channel(channel);
      record.name.assign(name);  // folds the same: the index needs no change
      record.namesBurst = false;
      record.namesKnown = false;
      joined = true;
    }
    if (channel == kNoChannel) return;
    UserId user = model.FindUser(line.Nick());
    if (user == kNoUser) {
      user = model.AddUser(line.Nick());
      if (user == kNoUser) {
        model.Channel(channel).truncated = true;
        return;
      }
    } else {
      model.Rename(user, line.Nick());
    }
    if (!model.Join(channel, user, 0)) {
      model.DropIfAlone(user);
      return;
    }
    NoteMask(model, user, line.User(), line.Host());
    // extended-join: the account ("*" for none) and the real name.
    if (line.ParamCount() >= 3) {
      model.SetField(user, Field::kAccount, AccountName(line.Param(1)));
      model.SetField(user, Field::kRealName, line.Param(2));
    }
  });
  return joined;
}

void ApplyNick(const ApplyContext& context, const Line& line) {
  Model& model = context.model;
  const UserId user = model.FindUser(line.Nick());
  if (user == kNoUser || line.ParamCount() < 1) return;
  model.Rename(user, line.Param(0));
}

void ApplyNamesReply(const ApplyContext& context, const Line& line, NamesDrift& drift) {
  Model& model = context.model;
  // ':srv 353 me = #chan :names', or the older form without the '='.
  if (line.ParamCount() < 3) return;
  const std::string_view channelName = line.ParamCount() >= 4 ? line.Param(2) : line.Param(1);
  const std::string_view names = line.Param(line.ParamCount() >= 4 ? 3 : 2);
  const ChannelId channel = model.FindChannel(channelName);
  if (channel == kNoChannel) return;
  ChannelRecord& record = model.Channel(channel);
  if (!record.namesBurst) {
    record.namesBurst = true;
    record.members.Update([](std::uint32_t, std::uint8_t bits) { return static_cast<std::uint8_t>(bits & kPrefixBits); });
  }
  if (drift.channel != channel) {
    drift.Clear();
    drift.channel = channel;
  }
  const ModeRules& rules = model.Rules();
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find(' ', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(start, end - start);
    start = end + 1;
    // multi-prefix: every symbol the member has, highest first.
    std::uint8_t bits = 0;
    while (!name.empty()) {
      const int prefix = rules.PrefixOfSymbol(name.front());
      if (prefix < 0) break;
      bits = static_cast<std::uint8_t>(bits | (1u << prefix));
      name.remove_prefix(1);
    }
    // userhost-in-names: nick!user@host.
    std::string_view userName, host;
    const std::size_t bang = name.find('!');
    if (bang != std::string_view::npos) {
      const std::string_view mask = name.substr(bang + 1);
      const std::size_t at = mask.find('@');
      userName = mask.substr(0, at);
      if (at != std::string_view::npos) host = mask.substr(at + 1);
      name = name.substr(0, bang);
    }
    if (name.empty()) continue;
    UserId user = model.FindUser(name);
    int before = -1;
    if (user == kNoUser) {
      user = model.AddUser(name);
      if (user == kNoUser) {
        record.truncated = true;
        continue;
      }
    } else {
      model.Rename(user, name);
      before = record.members.Find(user);
    }
    if (!model.Join(channel, user, static_cast<std::uint8_t>(bits | kMark))) {
      model.DropIfAlone(user);
      continue;
    }
    NoteMask(model, user, userName, host);
    if (record.namesKnown && drift.added.size() + drift.changed.size() < model.Limits().membersPerChannel) {
      if (before < 0)
        drift.added.push_back(user);
      else if ((before & kPrefixBits) != bits)
        drift.changed.push_back(user);
    }
  }
}

void ApplyNamesEnd(const ApplyContext& context, const Line& line, NamesDrift& drift, DriftReport& report) {
  Model& model = context.model;
  if (line.ParamCount() < 2) return;
  const ChannelId channel = model.FindChannel(line.Param(1));
  if (channel == kNoChannel) return;
  ChannelRecord& record = model.Channel(channel);
  if (!record.namesBurst) return;
  // Whoever the list left out is not in the channel: we missed a departure.
  // We are in the channel until our own PART or KICK, whatever a list says.
  const UserId self = model.FindUser(context.ownNick);
  std::vector<UserId> gone;
  record.members.ForEach([&](std::uint32_t user, std::uint8_t bits) {
    if (!(bits & kMark) && user != self) gone.push_back(user);
  });
  const bool compare = record.namesKnown && drift.channel == channel;
  if (compare && (!gone.empty() || !drift.added.empty() || !drift.changed.empty())) {
    report = DriftReport{};
    report.pending = true;
    report.channel = record.name;
    for (const UserId user : drift.added) AppendNick(report.added, model, user);
    for (const UserId user : gone) AppendNick(report.removed, model, user);
    for (const UserId user : drift.changed) AppendNick(report.changed, model, user);
  }
  for (const UserId user : gone) model.Leave(channel, user);
  record.members.Update([](std::uint32_t, std::uint8_t bits) { return static_cast<std::uint8_t>(bits & kPrefixBits); });
  record.namesBurst = false;
  record.namesKnown = true;
  if (drift.channel == channel) drift.Clear();
}

Departure ResolvePart(const ApplyContext& context, const Line& line) {
  Model& model = context.model;
  const ChannelId channel = model.FindChannel(line.Param(0));
  if (channel == kNoChannel) return {};
  if (IsOwn(context, line.Nick())) return {Departure::Kind::kDropChannel, channel, kNoUser};
  const UserId user = model.FindUser(line.Nick());
  if (user == kNoUser) return {};
  return {Departure::Kind::kLeave, channel, user};
}

Departure ResolveKick(const ApplyContext& context, const Line& line) {
  Model& model = context.model;
  if (line.ParamCount() < 2) return {};
  const ChannelId channel = model.FindChannel(line.Param(0));
  if (channel == kNoChannel) return {};
  if (IsOwn(context, line.Param(1))) return {Departure::Kind::kDropChannel, channel, kNoUser};
  const UserId user = model.FindUser(line.Param(1));
  if (user == kNoUser) return {};
  return {Departure::Kind::kLeave, channel, user};
}

Departure ResolveQuit(const ApplyContext& context, const Line& line) {
  const UserId user = context.model.FindUser(line.Nick());
  if (user == kNoUser) return {};
  return {Departure::Kind::kQuit, kNoChannel, user};
}

void ApplyDeparture(Model& model, const Departure& departure) {
  switch (departure.kind) {
    case Departure::Kind::kNone: return;
    case Departure::Kind::kLeave: model.Leave(departure.channel, departure.user); return;
    case Departure::Kind::kQuit: model.Quit(departure.user); return;
    case Departure::Kind::kDropChannel: model.DropChannel(departure.channel); return;
  }
}

}  // namespace tavlo::client::state
