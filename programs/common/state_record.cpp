#include "common/state_record.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/json_event_writer.hpp"

namespace tavlo::programs {
namespace {

void Key(std::string& out, std::string_view key) {
  AppendJsonString(out, key);
  out.push_back(':');
}

void TextField(std::string& out, bool& first, std::string_view key, std::string_view value) {
  if (!first) out.push_back(',');
  first = false;
  Key(out, key);
  AppendJsonString(out, value);
}

template <class View>
std::vector<View> Sorted(std::vector<View> views) {
  std::sort(views.begin(), views.end(), [](const View& a, const View& b) { return a.first < b.first; });
  return views;
}

}  // namespace

void AppendStateRecord(std::string& out, const NetworkState& state, std::string_view nick) {
  out.append("{\"state\":{");
  Key(out, "Nick");
  AppendJsonString(out, nick);

  std::vector<std::pair<std::string_view, ChannelView>> channels;
  state.ForEachChannel([&](const ChannelView& channel) { channels.emplace_back(channel.Name(), channel); });
  out.append(",\"Channels\":{");
  bool firstChannel = true;
  for (const auto& [name, channel] : Sorted(std::move(channels))) {
    if (!firstChannel) out.push_back(',');
    firstChannel = false;
    Key(out, name);
    out.append("{");
    bool first = true;
    TextField(out, first, "Topic", channel.Topic());
    TextField(out, first, "Modes", "+" + std::string(channel.Modes()));
    std::vector<std::pair<std::string_view, std::string>> members;
    channel.ForEachMember(
        [&](const UserView& user, std::string_view prefixes) { members.emplace_back(user.Nick(), prefixes); });
    out.append(",\"Users\":{");
    bool firstMember = true;
    for (const auto& [member, prefixes] : Sorted(std::move(members))) {
      if (!firstMember) out.push_back(',');
      firstMember = false;
      Key(out, member);
      AppendJsonString(out, prefixes);
    }
    out.append("}}");
  }
  out.append("}");

  std::vector<std::pair<std::string_view, UserView>> users;
  state.ForEachUser([&](const UserView& user) { users.emplace_back(user.Nick(), user); });
  out.append(",\"Users\":{");
  bool firstUser = true;
  for (const auto& [name, user] : Sorted(std::move(users))) {
    if (!firstUser) out.push_back(',');
    firstUser = false;
    Key(out, name);
    out.append("{");
    bool first = true;
    if (!user.User().empty()) TextField(out, first, "User", user.User());
    if (!user.Host().empty()) TextField(out, first, "Host", user.Host());
    if (!user.Account().empty()) TextField(out, first, "Account", user.Account());
    if (user.Away()) TextField(out, first, "Away", user.AwayMessage());
    if (!user.RealName().empty()) TextField(out, first, "RealName", user.RealName());
    out.append("}");
  }
  out.append("}}}");
}

std::string StateSummary(const NetworkState& state) {
  std::vector<std::pair<std::string_view, std::size_t>> channels;
  state.ForEachChannel([&](const ChannelView& channel) { channels.emplace_back(channel.Name(), channel.MemberCount()); });
  const auto count = [](std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string line = "state: " + count(state.ChannelCount(), "channel") + ", " + count(state.UserCount(), "user");
  if (!channels.empty()) {
    line.append(" (");
    bool first = true;
    for (const auto& [name, members] : Sorted(std::move(channels))) {
      if (!first) line.append(", ");
      first = false;
      line.append(name).append(" ").append(std::to_string(members));
    }
    line.append(")");
  }
  return line;
}

}  // namespace tavlo::programs
