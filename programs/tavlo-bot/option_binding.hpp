#pragma once
// Options that write straight into a field of the bot's configuration when
// the field is not of a type CLI11 reads itself: durations, and flags that
// turn something off. The help text shows the field's default, as it shows
// that of any other option.

#include <chrono>
#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace tavlo::bot {

// "--name N": N whole Units (an integer, "INT" in the help) into `field`.
template <typename Unit, typename Rep, typename Period>
CLI::Option* AddDurationOption(CLI::App& app, const std::string& name, std::chrono::duration<Rep, Period>& field,
                               const std::string& description) {
  return app
      .add_option_function<std::int64_t>(
          name, [&field](const std::int64_t& count) { field = Unit(count); }, description)
      ->default_str(std::to_string(std::chrono::duration_cast<Unit>(field).count()));
}

// "--name SECONDS": a decimal number of seconds ("FLOAT"), to the nearest
// millisecond, into `field`.
CLI::Option* AddSecondsOption(CLI::App& app, const std::string& name, std::chrono::milliseconds& field,
                              const std::string& description);

// "--no-name": sets `field` to false; "no-name = false" in a --config file
// leaves it as it is.
CLI::Option* AddOffFlag(CLI::App& app, const std::string& name, bool& field, const std::string& description);

}  // namespace tavlo::bot
