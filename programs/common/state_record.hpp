#pragma once
// The tracked state as one JSON record, for tavlo-replay --state and the
// bot's state dump:
//
//   {"state":{"Nick":"me","Channels":{"#room":{"Topic":"text","Modes":"+nt",
//     "Users":{"alice":"@","bob":"+","me":""}}},"Users":{"alice":{"User":"a",
//     "Host":"h","Account":"acct","Away":"lunch","RealName":"Alice"}}}}
//
// Names as last spelt, in byte order. A channel always has Topic ("" when
// none), Modes (the letters after a '+', no parameters) and Users (each
// member's prefix symbols, highest first). A user's field is there only when
// known: no account, not away, no key. "Away" is "" for a user known to be
// away whose message is not known.

#include <string>
#include <string_view>

#include "tavlo/state.hpp"

namespace tavlo::programs {

// Appends the record, without a line end, to `out`.
void AppendStateRecord(std::string& out, const NetworkState& state, std::string_view nick);

// One line for a text log: "state: 3 channels, 120 users (#a 40, #b 75, #c 12)"
// (members per channel, in name order).
std::string StateSummary(const NetworkState& state);

}  // namespace tavlo::programs
