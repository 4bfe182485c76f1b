#include "tavlo-bot/dcc_options.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "tavlo-bot/option_binding.hpp"

namespace tavlo::bot {

void AddDccLimitOptions(CLI::App& app, DccLimits& limits) {
  app.add_option("--max-download-total", limits.maxRunBytes,
                 "bytes all DCC SENDs of this run may bring in together")
      ->capture_default_str();
  app.add_option("--max-download-per-sender", limits.maxSenderBytes,
                 "bytes the DCC SENDs of one sender (the host of its mask) may bring in this run")
      ->capture_default_str();
  app.add_option("--dcc-sessions-per-sender", limits.maxSessionsPerSender,
                 "DCC sessions one sender may hold at once (of " + std::to_string(limits.maxSessions) + " in all)")
      ->check(CLI::Range(std::size_t{1}, limits.maxSessions))
      ->capture_default_str();
  app.add_option("--min-free-disk", limits.minFreeDiskBytes,
                 "refuse a DCC SEND that would leave less than this many bytes free on the download folder's disk")
      ->capture_default_str();
  app.add_option("--dcc-min-rate", limits.minRateBytesPerSecond,
                 "drop a DCC SEND, and remove its file, when it brings in fewer bytes per second than this over a "
                 "whole --dcc-rate-window (0: never)")
      ->capture_default_str();
  AddSecondsOption(app, "--dcc-rate-window", limits.rateWindow, "seconds over which --dcc-min-rate is measured")
      ->check(CLI::Range(0.1, 86400.0));
  AddSecondsOption(app, "--dcc-chat-max-seconds", limits.maxChatLifetime,
                   "close a DCC CHAT (offered by a peer or by !chat) this many seconds after it connects (0: never)")
      ->check(CLI::Range(0.0, 604800.0));
  AddSecondsOption(app, "--dcc-chat-cooldown-seconds", limits.chatCoolDown,
                   "after a chat was closed at --dcc-chat-max-seconds, its sender (the host of its mask) gets no new "
                   "chat for this many seconds (0: at once)")
      ->check(CLI::Range(0.0, 604800.0));
  app.add_flag("--dcc-allow-loopback", limits.allowLoopback,
               "accept DCC offers naming a loopback address (127.0.0.0/8, ::1) even when the server is not on "
               "loopback: lets anyone on the server point the bot at this machine's own services");
}

}  // namespace tavlo::bot
