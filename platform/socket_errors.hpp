#pragma once
// How the Asio adapter turns what went wrong into a SocketError: the text the
// host logs, an errno-style number where there is one, and a tavlo::Errc.

#include <chrono>
#include <string>
#include <system_error>

#include "tavlo/error.hpp"
#include "tavlo/socket.hpp"

namespace tavlo::platform {

// Asio reports errno values in a category of its own that std::errc does not
// compare equal to; callers get them in the standard system category.
std::error_code Native(const std::error_code& error);

// A failure of the operating system's (refused, reset, unreachable, ...):
// its own message, its errno value, and the matching code.
SocketError SystemFailure(const std::error_code& error);

// A failure the adapter names itself.
SocketError Failure(Errc code, std::string description, int number = 0);

// "30 s", or "250 ms" for what is not whole seconds.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace tavlo::platform
