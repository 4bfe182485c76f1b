#pragma once
// Cutting one server line into prefix, command, middle parameter and trailing text.

#include <string_view>

namespace tavlo::client {

struct LineFields {
  std::string_view prefix;
  std::string_view command;
  std::string_view middle;
  std::string_view trailing;
  // The prefix's first and second '!' (nullptr where it has fewer), found
  // by the same scan as the spaces; known when the prefix is the line's
  // first word (not for the PING and ERROR forms).
  const char* bangs[2] = {nullptr, nullptr};
  bool bangsKnown = false;
};

// The views point into `line`. The command may also point at a literal
// ("PING", "ERROR") for the forms that have no command word of their own.
LineFields SplitLine(std::string_view line);

}  // namespace tavlo::client
