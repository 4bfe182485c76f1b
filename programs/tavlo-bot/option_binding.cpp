#include "tavlo-bot/option_binding.hpp"

#include <cmath>

namespace tavlo::bot {
namespace {

// "30" for 30 s, "2.5" for 2500 ms: as CLI11 writes the default of a
// decimal option.
std::string SecondsText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  return CLI::detail::to_string(static_cast<double>(ms) / 1000.0);
}

}  // namespace

CLI::Option* AddSecondsOption(CLI::App& app, const std::string& name, std::chrono::milliseconds& field,
                              const std::string& description) {
  return app
      .add_option_function<double>(
          name, [&field](const double& seconds) { field = std::chrono::milliseconds(std::llround(seconds * 1000.0)); },
          description)
      ->default_str(SecondsText(field));
}

CLI::Option* AddOffFlag(CLI::App& app, const std::string& name, bool& field, const std::string& description) {
  return app.add_flag_callback(name, [&field] { field = false; }, description);
}

}  // namespace tavlo::bot
