#pragma once
// One function per command that changes the tracked state. Each reads the
// line's parameters, and changes the model only through its primitives.
// Departures (PART, KICK, QUIT) are only resolved here: the tracker applies
// them after the line's events, so handlers still see who leaves.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/state/line.hpp"
#include "client/state/model.hpp"

namespace tavlo::client::state {

struct ApplyContext {
  Model& model;
  std::string_view ownNick;  // as it stood when the line arrived
};

struct Departure {
  enum class Kind : std::uint8_t { kNone, kLeave, kQuit, kDropChannel };
  Kind kind = Kind::kNone;
  ChannelId channel = kNoChannel;
  UserId user = kNoUser;
};

// What a NAMES list showed that the tracked members did not: collected over
// one channel's 353 lines, mended and reported at its 366.
struct NamesDrift {
  ChannelId channel = kNoChannel;
  std::vector<UserId> added;
  std::vector<UserId> changed;
  void Clear() {
    channel = kNoChannel;
    added.clear();
    changed.clear();
  }
};

// The texts of a mended drift, nicks separated by spaces, for the event.
struct DriftReport {
  std::string channel, added, removed, changed;
  bool pending = false;
};

// apply_membership.cpp
// True for our own JOIN of a channel now tracked (the tracker asks WHO).
bool ApplyJoin(const ApplyContext& context, const Line& line);
void ApplyNick(const ApplyContext& context, const Line& line);
void ApplyNamesReply(const ApplyContext& context, const Line& line, NamesDrift& drift);
void ApplyNamesEnd(const ApplyContext& context, const Line& line, NamesDrift& drift, DriftReport& report);
Departure ResolvePart(const ApplyContext& context, const Line& line);
Departure ResolveKick(const ApplyContext& context, const Line& line);
Departure ResolveQuit(const ApplyContext& context, const Line& line);
void ApplyDeparture(Model& model, const Departure& departure);

// apply_modes.cpp
void ApplyMode(const ApplyContext& context, const Line& line);
void ApplyChannelModes(const ApplyContext& context, const Line& line);  // 324
// 005: PREFIX, CHANMODES and CASEMAPPING as the server now names them.
void ApplyServerSupport(Model& model, std::string_view prefix, std::string_view chanModes, CaseMapping mapping);

// apply_users.cpp
void ApplyWhoReply(const ApplyContext& context, const Line& line);                          // 352
void ApplyWhoxReply(const ApplyContext& context, const Line& line, std::string_view token);  // 354
void ApplyAccount(const ApplyContext& context, const Line& line);
void ApplyAway(const ApplyContext& context, const Line& line);
void ApplyAwayReply(const ApplyContext& context, const Line& line);  // 301
void ApplyOwnAway(const ApplyContext& context, bool away);           // 306, 305
void ApplyChghost(const ApplyContext& context, const Line& line);
void ApplySetname(const ApplyContext& context, const Line& line);

// apply_topic.cpp
void ApplyTopic(const ApplyContext& context, const Line& line);
void ApplyTopicReply(const ApplyContext& context, const Line& line);    // 332
void ApplyNoTopic(const ApplyContext& context, const Line& line);       // 331
void ApplyTopicWhoTime(const ApplyContext& context, const Line& line);  // 333

}  // namespace tavlo::client::state
