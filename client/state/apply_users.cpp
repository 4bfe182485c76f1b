// What lines tell about users: WHO (352), WHOX (354), ACCOUNT, AWAY and 301,
// our own away (305, 306), CHGHOST and SETNAME.
#include "client/state/apply.hpp"

namespace tavlo::client::state {
namespace {

std::string_view AccountName(std::string_view account) {
  return account == "*" || account == "0" ? std::string_view() : account;
}

// WHO's flags: 'H' here, 'G' gone (away), then '*' for an operator and prefix symbols.
void NoteFlags(Model& model, UserId user, std::string_view flags) {
  if (flags.empty()) return;
  const UserRecord& record = model.User(user);
  if (flags.front() == 'G' && !record.away) model.SetAway(user, true, {});
  if (flags.front() == 'H' && record.away) model.SetAway(user, false, {});
}

}  // namespace

void ApplyWhoReply(const ApplyContext& context, const Line& line) {
  // ':srv 352 me #chan user host server nick flags :hops real name'
  Model& model = context.model;
  if (line.ParamCount() < 8) return;
  const UserId user = model.FindUser(line.Param(5));
  if (user == kNoUser) return;
  model.SetField(user, Field::kUser, line.Param(2));
  model.SetField(user, Field::kHost, line.Param(3));
  NoteFlags(model, user, line.Param(6));
  const std::string_view last = line.Param(7);
  const std::size_t space = last.find(' ');
  model.SetField(user, Field::kRealName, space == std::string_view::npos ? std::string_view() : last.substr(space + 1));
}

void ApplyWhoxReply(const ApplyContext& context, const Line& line, std::string_view token) {
  // ':srv 354 me token #chan user host nick flags account :real name', the
  // fields %tcuhnfar asks for in the order servers send them.
  Model& model = context.model;
  if (line.ParamCount() < 9 || line.Param(1) != token) return;
  const UserId user = model.FindUser(line.Param(5));
  if (user == kNoUser) return;
  model.SetField(user, Field::kUser, line.Param(3));
  model.SetField(user, Field::kHost, line.Param(4));
  NoteFlags(model, user, line.Param(6));
  model.SetField(user, Field::kAccount, AccountName(line.Param(7)));
  model.SetField(user, Field::kRealName, line.Param(8));
}

void ApplyAccount(const ApplyContext& context, const Line& line) {
  const UserId user = context.model.FindUser(line.Nick());
  if (user == kNoUser || line.ParamCount() < 1) return;
  context.model.SetField(user, Field::kAccount, AccountName(line.Param(0)));
}

void ApplyAway(const ApplyContext& context, const Line& line) {
  const UserId user = context.model.FindUser(line.Nick());
  if (user == kNoUser) return;
  // 'AWAY :text' is away, a bare 'AWAY' is back.
  context.model.SetAway(user, line.ParamCount() >= 1 && !line.Param(0).empty(), line.Param(0));
}

void ApplyAwayReply(const ApplyContext& context, const Line& line) {
  // ':srv 301 me nick :message'
  const UserId user = context.model.FindUser(line.Param(1));
  if (user == kNoUser || line.ParamCount() < 2) return;
  context.model.SetAway(user, true, line.Param(2));
}

void ApplyOwnAway(const ApplyContext& context, bool away) {
  const UserId user = context.model.FindUser(context.ownNick);
  if (user == kNoUser || context.model.User(user).away == away) return;
  context.model.SetAway(user, away, {});
}

void ApplyChghost(const ApplyContext& context, const Line& line) {
  const UserId user = context.model.FindUser(line.Nick());
  if (user == kNoUser || line.ParamCount() < 2) return;
  context.model.SetField(user, Field::kUser, line.Param(0));
  context.model.SetField(user, Field::kHost, line.Param(1));
}

void ApplySetname(const ApplyContext& context, const Line& line) {
  const UserId user = context.model.FindUser(line.Nick());
  if (user == kNoUser || line.ParamCount() < 1) return;
  context.model.SetField(user, Field::kRealName, line.Param(0));
}

}  // namespace tavlo::client::state
