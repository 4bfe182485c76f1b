#include "tavlo-bot/serve_allow.hpp"

namespace tavlo::bot {
namespace {

// The rank of a prefix mode letter in the server's PREFIX (0 highest), or
// of its usual symbol when the server's PREFIX does not have the letter.
std::size_t Rank(const NetworkState& state, char mode, char symbol) {
  const std::size_t byMode = state.PrefixModes().find(mode);
  if (byMode != std::string_view::npos) return byMode;
  return state.PrefixSymbols().find(symbol);
}

}  // namespace

std::optional<ServeAllow> ParseServeAllow(std::string_view text) {
  if (text == "anyone") return ServeAllow::Anyone;
  if (text == "account") return ServeAllow::Account;
  if (text == "voice") return ServeAllow::Voice;
  if (text == "op") return ServeAllow::Op;
  return std::nullopt;
}

std::string_view ServeAllowName(ServeAllow allow) {
  switch (allow) {
    case ServeAllow::Anyone: return "anyone";
    case ServeAllow::Account: return "account";
    case ServeAllow::Voice: return "voice";
    case ServeAllow::Op: return "op";
  }
  return "anyone";
}

bool HasStanding(const NetworkState& state, std::string_view nick, ServeAllow allow) {
  if (allow == ServeAllow::Anyone) return true;
  const auto user = state.User(nick);
  if (!user) return false;  // in none of our channels
  if (allow == ServeAllow::Account) return !user->Account().empty();
  const std::size_t needed = allow == ServeAllow::Op ? Rank(state, 'o', '@') : Rank(state, 'v', '+');
  if (needed == std::string_view::npos) return false;
  bool found = false;
  state.ForEachChannel([&](const ChannelView& channel) {
    if (found) return;
    const auto prefixes = channel.MemberPrefixes(nick);
    if (!prefixes) return;
    for (const char symbol : *prefixes) {
      const std::size_t rank = state.PrefixSymbols().find(symbol);
      if (rank != std::string_view::npos && rank <= needed) found = true;
    }
  });
  return found;
}

}  // namespace tavlo::bot
