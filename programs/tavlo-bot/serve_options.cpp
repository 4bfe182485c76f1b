#include "tavlo-bot/serve_options.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "tavlo-bot/dcc_address.hpp"
#include "tavlo-bot/option_binding.hpp"

namespace tavlo::bot {
namespace {

// A name would be resolved by the socket at each offer, and might listen
// somewhere else than the operator meant.
CLI::Validator NumericAddress() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (ClassifyAddress(text) != AddressKind::NotNumeric) return {};
        return "not a numeric IPv4 or IPv6 address: " + text;
      },
      "");
}

}  // namespace

void AddServeOptions(CLI::App& app, BotConfig& bot, std::string& dccPorts) {
  app.add_option("--serve-dir", bot.serveDir,
                 "offer the files of this folder: !files lists them (by NOTICE, a page at a time), !get NAME sends "
                 "one by DCC SEND; off unless given")
      ->check(CLI::ExistingDirectory);
  app.add_option("--serve-slots", bot.serve.totalSends, "files sent at once, all users together")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100}))
      ->capture_default_str();
  app.add_option("--serve-per-user", bot.serve.sendsPerUser, "files sent at once to one user")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100}))
      ->capture_default_str();
  app.add_option("--serve-queue", bot.serve.queueLength, "requests that may wait for a free slot")
      ->check(CLI::Range(std::size_t{0}, std::size_t{10000}))
      ->capture_default_str();
  app.add_option("--serve-queue-per-user", bot.serve.queuedPerUser, "requests of one user that may wait")
      ->check(CLI::Range(std::size_t{0}, std::size_t{10000}))
      ->capture_default_str();
  app.add_option("--serve-page", bot.serve.pageSize, "files named per !files page")
      ->check(CLI::Range(std::size_t{1}, std::size_t{50}))
      ->capture_default_str();
  app.add_option("--serve-max-files", bot.serve.maxListed, "folder entries looked at for !files")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
      ->capture_default_str();
  app.add_option_function<std::uint64_t>(
         "--serve-rate", [&bot](const std::uint64_t& kib) { bot.serve.offer.maxBytesPerSecond = kib * 1024; },
         "KiB per second one send may use (0: no limit)")
      ->default_str(std::to_string(bot.serve.offer.maxBytesPerSecond / 1024));
  app.add_option("--serve-min-rate", bot.serve.minRateBytesPerSecond,
                 "end a send, freeing its slot, when the receiver acknowledges fewer bytes per second than this over "
                 "a whole --serve-rate-window (0: never)")
      ->capture_default_str();
  AddSecondsOption(app, "--serve-rate-window", bot.serve.rateWindow, "seconds over which --serve-min-rate is measured")
      ->check(CLI::Range(0.1, 86400.0));
  AddSecondsOption(app, "--serve-offer-timeout", bot.serve.offer.acceptTimeout,
                   "seconds an offer waits for the peer to connect")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_flag("--serve-check-peer", bot.serve.checkPeer,
               "let only the address in the requester's IRC host connect to an offer (not behind a bouncer)");
  app.add_flag("--serve-passive", bot.serve.passive,
               "offer files passively (port 0 and a token): the peer listens and the bot connects to it, for a bot "
               "that cannot be reached from outside");
  app.add_option_function<std::string>(
         "--serve-allow",
         [&bot](const std::string& text) { bot.serveAllow = ParseServeAllow(text).value_or(ServeAllow::Anyone); },
         "who may use !files and !get: anyone, or only users of one of the bot's channels who are logged in to an "
         "account (account), or have voice or more (voice), or are operators or more (op)")
      ->type_name("anyone|account|voice|op")
      ->check(CLI::IsMember({"anyone", "account", "voice", "op"}))
      ->default_str("anyone");
  app.add_option("--dcc-ports", dccPorts, "ports the bot's DCC offers listen on, as FIRST-LAST (default: any)");
  app.add_option("--dcc-address", bot.serve.offerAddress,
                 "the address the bot's DCC offers name (default: its address on the IRC connection)");
  app.add_option("--dcc-listen", bot.serve.listenAddress,
                 "the address the bot's DCC offers listen on, a numeric IPv4 or IPv6 address (default: its address "
                 "on the IRC connection; 0.0.0.0 or :: listen on every interface)")
      ->type_name("ADDRESS")
      ->check(NumericAddress());
}

}  // namespace tavlo::bot
