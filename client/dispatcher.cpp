// The dispatcher frame: normalises a line's fields, finds the one step of the
// chain that claims its command, and handles the server housekeeping itself
// ("001", "NOTICE", "PING", "ERROR", "NICK", and what nothing claims).
#include <array>
#include <functional>
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"

namespace tavlo::client {
namespace dispatch {

PrefixParts SplitPrefix(std::string_view prefix) {
  // Runs for nearly every line: let memchr find the few separators.
  prefix = prefix.substr(0, prefix.find(' '));
  const std::size_t bang = prefix.find('!');
  if (bang == std::string_view::npos) return {prefix, {}};
  const std::size_t second = prefix.find('!', bang + 1);
  return {prefix.substr(0, bang),
          prefix.substr(bang + 1, second == std::string_view::npos ? std::string_view::npos : second - bang - 1)};
}

std::string_view SenderBeforeBang(std::string_view prefix) {
  const std::size_t bang = prefix.find('!');
  return bang == std::string_view::npos ? prefix : TrimSpaces(prefix.substr(0, bang));
}

Trailing::Trailing(std::string_view raw) : raw_(raw), colon_(std::string_view::npos) {
  for (std::size_t at = raw.find(':'); at != std::string_view::npos; at = raw.find(':', at + 1)) {
    if (at == 0 || raw[at - 1] == ' ') {
      colon_ = at;
      break;
    }
  }
}

std::string_view Trailing::Word(int k) const {
  if (k < 1) return {};
  std::size_t start = 0;
  for (int i = 1; i < k; ++i) {
    const std::size_t space = raw_.find(' ', start);
    if (space == std::string_view::npos) return {};
    start = space + 1;
  }
  std::string_view word = raw_.substr(start, raw_.find(' ', start) - start);
  if (start == colon_) word.remove_prefix(1);
  return word;
}

std::string_view Without(std::string_view text, const char* drop, Text& scratch) {
  // std::less keeps the comparisons defined when `drop` points elsewhere.
  const std::less<const char*> before;
  if (drop == nullptr || before(drop, text.data()) || !before(drop, text.data() + text.size())) return text;
  const auto at = static_cast<std::size_t>(drop - text.data());
  if (at == 0) return text.substr(1);
  scratch << text.substr(0, at) << text.substr(at + 1);
  return scratch.View();
}

}  // namespace dispatch

namespace {

using dispatch::Line;

// The chain, in the order its tests run; a command is claimed by the first
// step it equals. Commands never equal more than one step, so classifying a
// command once is the same as running the tests in turn.
enum class Step : std::uint8_t {
  kUnclaimed,
  kWelcome,       // 001
  kNotice,        // NOTICE
  kPing,          // PING
  kServerError,   // ERROR
  kPrivmsg,       // PRIVMSG
  kQuit,          // QUIT
  kPart,          // PART
  kJoin,          // JOIN
  kMode,          // MODE
  kChannelModes,  // 324
  kTopic,         // 332
  kTopicSetBy,    // 333
  kCreationTime,  // 329
  kNamesList,     // 353
  kErrorReply,    // the 44 error replies
  kMotd,          // 372 375 376
  kWho,           // 352 315
  kWhois,         // 311 312 313 318 319
  kWhoisIdle,     // 317
  kWhowas,        // 314 369
  kUserhost,      // 302
  kListEntry,     // 322
  kNamesEnd,      // 366
  kNick,          // NICK
};

using NumericTable = std::array<Step, 1000>;

constexpr NumericTable MakeNumericTable() {
  NumericTable table{};
  table[1] = Step::kWelcome;
  table[324] = Step::kChannelModes;
  table[332] = Step::kTopic;
  table[333] = Step::kTopicSetBy;
  table[329] = Step::kCreationTime;
  table[353] = Step::kNamesList;
  for (const std::int16_t number : dispatch::kErrorReplies) table[static_cast<std::size_t>(number)] = Step::kErrorReply;
  for (const int n : {372, 375, 376}) table[n] = Step::kMotd;
  for (const int n : {352, 315}) table[n] = Step::kWho;
  for (const int n : {311, 312, 313, 318, 319}) table[n] = Step::kWhois;
  table[317] = Step::kWhoisIdle;
  for (const int n : {314, 369}) table[n] = Step::kWhowas;
  table[302] = Step::kUserhost;
  table[322] = Step::kListEntry;
  table[366] = Step::kNamesEnd;
  return table;
}

constexpr NumericTable kNumericSteps = MakeNumericTable();
static_assert(std::size(dispatch::kErrorReplies) == 44);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII letters are folded: no command word holds anything else, and no
// other byte folds onto an ASCII letter.
bool IsWord(std::string_view command, std::string_view upper) {
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (Upper(command[i]) != upper[i]) return false;
  return true;
}

struct Classified {
  Step step = Step::kUnclaimed;
  std::int16_t number = 0;
};

Classified Classify(std::string_view command) {
  switch (command.size()) {
    case 3:
      if (IsDigit(command[0]) && IsDigit(command[1]) && IsDigit(command[2])) {
        const int n = (command[0] - '0') * 100 + (command[1] - '0') * 10 + (command[2] - '0');
        return {kNumericSteps[static_cast<std::size_t>(n)], static_cast<std::int16_t>(n)};
      }
      return {};
    case 4:
      switch (Upper(command[0])) {
        case 'P':
          if (IsWord(command, "PING")) return {Step::kPing};
          if (IsWord(command, "PART")) return {Step::kPart};
          return {};
        case 'Q': return IsWord(command, "QUIT") ? Classified{Step::kQuit} : Classified{};
        case 'J': return IsWord(command, "JOIN") ? Classified{Step::kJoin} : Classified{};
        case 'M': return IsWord(command, "MODE") ? Classified{Step::kMode} : Classified{};
        case 'N': return IsWord(command, "NICK") ? Classified{Step::kNick} : Classified{};
        default: return {};
      }
    case 5: return IsWord(command, "ERROR") ? Classified{Step::kServerError} : Classified{};
    case 6: return IsWord(command, "NOTICE") ? Classified{Step::kNotice} : Classified{};
    case 7: return IsWord(command, "PRIVMSG") ? Classified{Step::kPrivmsg} : Classified{};
    default: return {};
  }
}

std::string_view DropColon(std::string_view text) {
  return (!text.empty() && text.front() == ':') ? text.substr(1) : text;
}

// The welcome names the nick the server registered as its first parameter.
void HandleWelcome(DispatchContext& context, const Line& line) {
  context.SetIrcServer(line.prefix);
  context.Events().Registered(line.middle.substr(0, line.middle.find(' ')), line.prefix);
}

void HandleNotice(DispatchContext& context, const Line& line) {
  if (dispatch::EqualsIgnoreCase(line.middle, "AUTH")) context.SetIrcServer(line.prefix);
  const std::string_view sender =
      line.prefix.find('!') != std::string_view::npos ? dispatch::SplitPrefix(line.prefix).nick : line.prefix;
  context.Events().Notice(sender, line.trailing);
}

// The reply echoes the PING's argument wherever the line carried it: after
// the command ('PING :x', which the cut leaves in the prefix field) or, with a
// sender prefix, as the final parameter (':srv PING :x', ':srv PING srv :x').
// A PING with neither is answered with the sender prefix.
void HandlePing(DispatchContext& context, const Line& line) {
  std::string_view argument = line.prefix;
  if (line.hadParameters) argument = line.trailing.empty() ? line.middle : line.trailing;
  dispatch::Text reply;
  reply << "PONG :" << argument;
  context.SendLine(reply.View());
}

void HandleServerError(DispatchContext& context, const Line& line) {
  std::string message;
  message.reserve(line.middle.size() + 1 + line.trailing.size());
  message.append(line.middle).append(" ").append(line.trailing);
  const std::string reason = "server sent ERROR: " + std::string(TrimSpaces(message));
  // The server is about to drop us; close first so a host that reconnects
  // from its Error handler starts from a closed socket.
  context.CloseServerSocket();
  IrcEvents& events = context.Events();
  events.Error(0, message);
  // A host that reconnected from its Error handler has a new connection to keep.
  if (context.ServerSocketClosed()) events.ConnectionClosed(reason);
}

void HandleNick(DispatchContext& context, const Line& line) {
  if (context.IsOwnNick(dispatch::SplitPrefix(line.prefix).nick))
    context.SetNick(line.middle);
}

void HandleUnclaimed(DispatchContext& context, const Line& line) {
  if (TrimSpaces(line.prefix).empty() && TrimSpaces(line.command).empty() && TrimSpaces(line.middle).empty() &&
      TrimSpaces(line.trailing).empty())
    return;
  context.Events().ReadData(line.prefix, line.command, line.middle, line.trailing);
}

}  // namespace

void HandleServerMessage(DispatchContext& context, std::string_view prefix, std::string_view command,
                         std::string_view middle, std::string_view trailing) {
  Line line;
  line.prefix = DropColon(prefix);
  line.middle = DropColon(middle);
  line.trailing = DropColon(trailing);
  line.rawTrailing = trailing;
  line.command = command;
  line.hadParameters = !middle.empty() || !trailing.empty();

  const Classified c = Classify(command);
  switch (c.step) {
    case Step::kWelcome: HandleWelcome(context, line); return;
    case Step::kNotice: HandleNotice(context, line); return;
    case Step::kPing: HandlePing(context, line); return;
    case Step::kServerError: HandleServerError(context, line); return;
    case Step::kPrivmsg: dispatch::HandlePrivmsg(context, line); return;
    case Step::kQuit: dispatch::HandleQuit(context, line); return;
    case Step::kPart: dispatch::HandlePart(context, line); return;
    case Step::kJoin: dispatch::HandleJoin(context, line); return;
    case Step::kMode: dispatch::HandleMode(context, line); return;
    case Step::kChannelModes: dispatch::HandleChannelModes(context, line); return;
    case Step::kTopic: dispatch::HandleTopic(context, line); return;
    case Step::kTopicSetBy: dispatch::HandleTopicSetBy(context, line); return;
    case Step::kCreationTime: dispatch::HandleCreationTime(context, line); return;
    case Step::kNamesList: dispatch::HandleNamesList(context, line); return;
    case Step::kErrorReply: dispatch::HandleErrorReply(context, line, c.number); return;
    case Step::kMotd: dispatch::HandleMotd(context, line); return;
    case Step::kWho: dispatch::HandleWho(context, line); return;
    case Step::kWhois: dispatch::HandleWhois(context, line); return;
    case Step::kWhoisIdle: dispatch::HandleWhoisIdle(context, line); return;
    case Step::kWhowas: dispatch::HandleWhowas(context, line); return;
    case Step::kUserhost: dispatch::HandleUserhost(context, line); return;
    case Step::kListEntry: dispatch::HandleListEntry(context, line); return;
    case Step::kNamesEnd: dispatch::HandleNamesEnd(context, line); return;
    case Step::kNick: HandleNick(context, line); return;
    case Step::kUnclaimed: HandleUnclaimed(context, line); return;
  }
}

}  // namespace tavlo::client
