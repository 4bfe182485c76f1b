// MODE and 324: channel modes and members' prefix modes; 005's rules for them.
#include <algorithm>

#include "client/state/apply.hpp"

namespace tavlo::client::state {
namespace {

void SetParameter(ChannelRecord& record, char mode, std::string_view value) {
  for (auto& [letter, text] : record.parameters)
    if (letter == mode) {
      text.assign(value);
      return;
    }
  record.parameters.emplace_back(mode, std::string(value));
}

void ClearParameter(ChannelRecord& record, char mode) {
  auto& parameters = record.parameters;
  parameters.erase(std::remove_if(parameters.begin(), parameters.end(), [mode](const auto& p) { return p.first == mode; }),
                   parameters.end());
}

void SetFlag(ChannelRecord& record, char mode, bool on) {
  const std::size_t at = record.modes.find(mode);
  if (on && at == std::string::npos) {
    // Letters in a fixed order, so the same modes read the same whatever
    // order they were set in.
    record.modes.insert(std::lower_bound(record.modes.begin(), record.modes.end(), mode), mode);
  } else if (!on && at != std::string::npos) {
    record.modes.erase(at, 1);
  }
}

// Applies "+nt-k" with its arguments from `line` starting at `next`.
void ApplyChanges(Model& model, ChannelId channel, std::string_view changes, const Line& line, std::size_t next) {
  ChannelRecord& record = model.Channel(channel);
  const ModeRules& rules = model.Rules();
  bool adding = true;
  for (const char mode : changes) {
    if (mode == '+' || mode == '-') {
      adding = mode == '+';
      continue;
    }
    switch (rules.Kind(mode)) {
      case ModeKind::kPrefix: {
        const std::string_view nick = line.Param(next++);
        const UserId user = model.FindUser(nick);
        if (user == kNoUser) break;
        const int bits = record.members.Find(user);
        if (bits < 0) break;
        const auto bit = static_cast<std::uint8_t>(1u << rules.PrefixOfMode(mode));
        record.members.Set(user, static_cast<std::uint8_t>(adding ? (bits | bit) : (bits & ~bit)));
        break;
      }
      case ModeKind::kList: ++next; break;
      case ModeKind::kAlways: {
        const std::string_view value = line.Param(next++);
        SetFlag(record, mode, adding);
        if (adding)
          SetParameter(record, mode, value);
        else
          ClearParameter(record, mode);
        break;
      }
      case ModeKind::kWhenSet:
        SetFlag(record, mode, adding);
        if (adding)
          SetParameter(record, mode, line.Param(next++));
        else
          ClearParameter(record, mode);
        break;
      case ModeKind::kFlag: SetFlag(record, mode, adding); break;
    }
  }
}

}  // namespace

void ApplyMode(const ApplyContext& context, const Line& line) {
  // User modes (a nick as target) are not tracked.
  const ChannelId channel = context.model.FindChannel(line.Param(0));
  if (channel == kNoChannel || line.ParamCount() < 2) return;
  ApplyChanges(context.model, channel, line.Param(1), line, 2);
}

void ApplyChannelModes(const ApplyContext& context, const Line& line) {
  // ':srv 324 me #chan +ntk key': the modes in force, all of them.
  const ChannelId channel = context.model.FindChannel(line.Param(1));
  if (channel == kNoChannel || line.ParamCount() < 3) return;
  ChannelRecord& record = context.model.Channel(channel);
  record.modes.clear();
  record.parameters.clear();
  ApplyChanges(context.model, channel, line.Param(2), line, 3);
}

void ApplyServerSupport(Model& model, std::string_view prefix, std::string_view chanModes, CaseMapping mapping) {
  ModeRules& rules = model.Rules();
  if (!prefix.empty()) rules.SetPrefix(prefix);
  if (!chanModes.empty()) rules.SetChanModes(chanModes);
  model.SetMapping(mapping);
}

}  // namespace tavlo::client::state
