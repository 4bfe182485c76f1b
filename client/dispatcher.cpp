// The dispatcher: which step of the chain claims a line's command, and the
// chain itself. What each step does lives in the handle_*.cpp groups.
#include <array>
#include <cstdint>
#include <cstring>

#include "client/dispatch_internal.hpp"
#include "convert/ascii_text.hpp"

namespace tavlo::client {
namespace {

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
  kWhois,         // 311 312 313 318 319 335
  kWhoisIdle,     // 317
  kWhowas,        // 314 369
  kUserhost,      // 302
  kListEntry,     // 322
  kNamesEnd,      // 366
  kNick,          // NICK
  // Past the chain: lines it leaves unclaimed that raise an extension event
  // after their ReadData.
  kKick,          // KICK
  kTopicCommand,  // TOPIC
  kInvite,        // INVITE
  // Unclaimed too, and read again after the handlers (the component's IRCv3 work).
  kBatch,           // BATCH
  kStandardReply,   // FAIL WARN NOTE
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
  // 335: the user is a bot (the server's BOT mode).
  for (const int n : {311, 312, 313, 318, 319, 335}) table[n] = Step::kWhois;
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

using convert::AsciiUpper;

std::uint32_t Load4(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// Whether `command`, exactly as long as `word`, is that upper-case word in
// any case. Only ASCII letters are folded: no command word holds anything
// else, and no other byte folds onto an ASCII letter. For a word of letters
// alone, setting bit 5 of every byte folds exactly that: the only bytes that
// then equal a lower-case letter are the letter in its two cases. So the
// word is compared four bytes at a time, its first four and its last four
// (they overlap for words shorter than eight): whole loads, never a load of
// bytes just stored one by one.
template <std::size_t N>
bool IsWord(std::string_view command, const char (&word)[N]) {
  constexpr std::size_t kLength = N - 1;
  static_assert(kLength >= 4 && kLength <= 8);
  constexpr std::uint32_t kCaseBits = 0x20202020u;
  const char* got = command.data();
  return ((Load4(got) ^ Load4(word)) | kCaseBits) == kCaseBits &&
         ((Load4(got + kLength - 4) ^ Load4(word + kLength - 4)) | kCaseBits) == kCaseBits;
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
      switch (AsciiUpper(command[0])) {
        case 'P':
          if (IsWord(command, "PING")) return {Step::kPing};
          if (IsWord(command, "PART")) return {Step::kPart};
          return {};
        case 'Q': return IsWord(command, "QUIT") ? Classified{Step::kQuit} : Classified{};
        case 'J': return IsWord(command, "JOIN") ? Classified{Step::kJoin} : Classified{};
        case 'M': return IsWord(command, "MODE") ? Classified{Step::kMode} : Classified{};
        case 'N':
          if (IsWord(command, "NICK")) return {Step::kNick};
          return IsWord(command, "NOTE") ? Classified{Step::kStandardReply} : Classified{};
        case 'K': return IsWord(command, "KICK") ? Classified{Step::kKick} : Classified{};
        case 'F': return IsWord(command, "FAIL") ? Classified{Step::kStandardReply} : Classified{};
        case 'W': return IsWord(command, "WARN") ? Classified{Step::kStandardReply} : Classified{};
        default: return {};
      }
    case 5:
      if (IsWord(command, "ERROR")) return {Step::kServerError};
      if (IsWord(command, "BATCH")) return {Step::kBatch};
      return IsWord(command, "TOPIC") ? Classified{Step::kTopicCommand} : Classified{};
    case 6:
      if (IsWord(command, "NOTICE")) return {Step::kNotice};
      return IsWord(command, "INVITE") ? Classified{Step::kInvite} : Classified{};
    case 7: return IsWord(command, "PRIVMSG") ? Classified{Step::kPrivmsg} : Classified{};
    default: return {};
  }
}

}  // namespace

bool HandleServerMessage(DispatchContext& context, const ParsedMessage& message) {
  using namespace dispatch;
  const std::string_view command = message.Command();
  // Chat, most of what arrives, before the jump tables of the other steps.
  if (command.size() == 7 && IsWord(command, "PRIVMSG")) [[likely]] {
    HandlePrivmsg(context, message);
    return false;
  }
  const Classified c = Classify(command);
  switch (c.step) {
    case Step::kWelcome: HandleWelcome(context, message); return true;
    case Step::kNotice: HandleNotice(context, message); return false;
    case Step::kPing: HandlePing(context, message); return false;
    case Step::kServerError: HandleServerError(context, message); return true;
    case Step::kPrivmsg: HandlePrivmsg(context, message); return false;
    case Step::kQuit: HandleQuit(context, message); return false;
    case Step::kPart: HandlePart(context, message); return false;
    case Step::kJoin: HandleJoin(context, message); return false;
    case Step::kMode: HandleMode(context, message); return false;
    case Step::kChannelModes: HandleChannelModes(context, message); return false;
    case Step::kTopic: HandleTopic(context, message); return false;
    case Step::kTopicSetBy: HandleTopicSetBy(context, message); return false;
    case Step::kCreationTime: HandleCreationTime(context, message); return false;
    case Step::kNamesList: HandleNamesList(context, message); return false;
    case Step::kErrorReply: HandleErrorReply(context, message, c.number); return false;
    case Step::kMotd: HandleMotd(context, message); return false;
    case Step::kWho: HandleWho(context, message); return false;
    case Step::kWhois: HandleWhois(context, message); return false;
    case Step::kWhoisIdle: HandleWhoisIdle(context, message); return false;
    case Step::kWhowas: HandleWhowas(context, message); return false;
    case Step::kUserhost: HandleUserhost(context, message); return false;
    case Step::kListEntry: HandleListEntry(context, message); return false;
    case Step::kNamesEnd: HandleNamesEnd(context, message); return false;
    case Step::kNick:
      HandleNick(context, message);
      RaiseNickChange(context, message);
      return false;
    case Step::kUnclaimed: HandleUnclaimed(context, message); return false;
    case Step::kKick:
      HandleUnclaimed(context, message);
      RaiseKick(context, message);
      return false;
    case Step::kTopicCommand:
      HandleUnclaimed(context, message);
      RaiseTopicChange(context, message);
      return false;
    case Step::kInvite:
      HandleUnclaimed(context, message);
      RaiseInvite(context, message);
      return false;
    case Step::kBatch:
    case Step::kStandardReply: HandleUnclaimed(context, message); return true;
  }
  return false;
}

}  // namespace tavlo::client
