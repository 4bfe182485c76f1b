#pragma once
// Checks on the --state file made at start, so a mistake shows at once and
// not after the whole session, when the state is saved.

#include <filesystem>
#include <string>
#include <variant>

namespace tavlo::bot {

// The file the state is read from and saved to, or a message saying why
// `named` cannot be used. A symbolic link is followed to its target, so that
// saving replaces the target and keeps the link; a dangling link, a target
// that is not a regular file, and a folder that does not exist or cannot be
// written are refused.
std::variant<std::filesystem::path, std::string> CheckStateFile(const std::filesystem::path& named);

}  // namespace tavlo::bot
