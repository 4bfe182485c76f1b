#include "tavlo-bot/option_rules.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tavlo::bot {
namespace {

constexpr std::string_view kSpaces = " \t\n\v\f\r";

struct TextBound {
  std::string_view name;
  std::size_t bytes;
};

constexpr TextBound kTextBounds[] = {
    {"--host", kMaxHostBytes},         {"--nick", kMaxNickBytes},      {"--email", kMaxUserBytes},
    {"--realname", kMaxRealNameBytes}, {"--channel", kMaxChannelBytes}, {"--cap", kMaxWordBytes},
    {"--sasl-user", kMaxWordBytes},    {"--dcc-address", kMaxWordBytes}, {"--dcc-ports", kMaxWordBytes},
    {"--dcc-listen", kMaxWordBytes},
    {"--port", kMaxWordBytes},
};

// The kind of value CLI11 converts the option's text to: "UINT", "INT",
// "FLOAT", "TEXT" ..., before the descriptions of its checks (":...").
std::string BaseType(const CLI::Option& option) {
  std::string type = option.get_type_name();
  return type.substr(0, type.find(':'));
}

// No description: the help text keeps showing the option's own range.
CLI::Validator NotNegative() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::size_t first = text.find_first_not_of(kSpaces);
        if (first != std::string::npos && text[first] == '-') return "a count or size cannot be negative: " + text;
        return {};
      },
      "");
}

CLI::Validator Finite() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // What CLI11 itself reads the number with.
        char* end = nullptr;
        const long double value = std::strtold(text.c_str(), &end);
        if (end != text.c_str() && !std::isfinite(value)) return "not a finite number: " + text;
        return {};
      },
      "");
}

CLI::Validator AtMost(std::size_t bytes) {
  return CLI::Validator(
      [bytes](std::string& text) -> std::string {
        if (text.size() <= bytes) return {};
        return "longer than " + std::to_string(bytes) + " bytes (" + std::to_string(text.size()) + ")";
      },
      "");
}

}  // namespace

std::size_t MaxTextBytes(std::string_view name) {
  for (const TextBound& bound : kTextBounds)
    if (bound.name == name) return bound.bytes;
  return kMaxPathBytes;
}

void AddValueRules(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    const std::string type = BaseType(*option);
    if (type == "UINT") option->check(NotNegative());
    else if (type == "FLOAT") option->check(Finite());
    else if (type == "TEXT") option->check(AtMost(MaxTextBytes(option->get_name())));
  }
}

}  // namespace tavlo::bot
