#pragma once
// Checks on the --state file made at start, so a mistake shows at once and
// not after the whole session, when the state is saved.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavlo/network_policies.hpp"

namespace tavlo::bot {

// The file the state is read from and saved to, or a message saying why
// `named` cannot be used. A symbolic link is followed to its target, so that
// saving replaces the target and keeps the link; a dangling link, a target
// that is not a regular file, and a folder that does not exist or cannot be
// written are refused.
std::variant<std::filesystem::path, std::string> CheckStateFile(const std::filesystem::path& named);

// The key of the STS policies in the state file; a file without it (one an
// older bot wrote) has none.
inline constexpr std::string_view kStsPoliciesKey = "StsPolicies";

// The STS policies as one text of the state file: "host port expires
// duration" per policy (expires in Unix seconds, duration in seconds),
// policies separated by commas.
std::string FormatStsPolicies(const std::vector<StsHostPolicy>& policies);
// The policies of such a text; an entry that cannot be read is passed by
// (the component passes by those that have lapsed).
std::vector<StsHostPolicy> ParseStsPolicies(std::string_view text);

}  // namespace tavlo::bot
