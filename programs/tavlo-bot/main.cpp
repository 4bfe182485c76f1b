// tavlo-bot: an IRC bot host on the Tavlo components. See --help.

#include <unistd.h>

#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <variant>

#include "tavlo/asio_event_loop.hpp"
#include "tavlo/file_property_bag.hpp"
#include "tavlo-bot/bot.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/options.hpp"
#include "tavlo-bot/progress.hpp"
#include "tavlo-bot/state_file.hpp"
#include "tavlo-bot/sts_policy_saver.hpp"

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

int Fail(int code, const std::string& message) {
  std::cerr << "tavlo-bot: " << message << '\n';
  return code;
}

int Run(const tavlo::bot::CommandLine& line) {
  using namespace tavlo;
  // A log reader that goes away must not take the bot with it.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<platform::MemoryPropertyBag> bag;
  if (line.stateFile) {
    auto checked = bot::CheckStateFile(*line.stateFile);
    if (const auto* problem = std::get_if<std::string>(&checked)) return Fail(kFailure, *problem);
    auto file = std::make_unique<platform::FilePropertyBag>(std::get<std::filesystem::path>(checked));
    try {
      file->Load();
    } catch (const std::exception& error) {
      // Carrying on would overwrite the user's file on exit.
      return Fail(kFailure, error.what());
    }
    bag = std::move(file);
  } else {
    bag = std::make_unique<platform::MemoryPropertyBag>();
  }

  platform::AsioEventLoop loop;
  // Declared before the bot, so that it outlives the bot's component.
  std::optional<bot::StsPolicySaver> stsSaver;
  bot::ProgressBar progress(stderr);
  const auto log = bot::MakeEventLog(line.log, std::cout);
  log->SetAroundLine([&] { progress.Hide(); }, [&] { progress.Show(); });
  bot::Bot host(loop, *log, progress, line.bot);

  auto resolved = bot::ResolveSettings(host.Irc(), *bag, line);
  if (const auto* problem = std::get_if<std::string>(&resolved)) return Fail(kUsageError, *problem);
  const auto& settings = std::get<bot::Settings>(resolved);
  // A policy learned, refreshed or removed is written at once (once per
  // kLeastWriteGap at most), not only on exit.
  if (auto* file = dynamic_cast<platform::FilePropertyBag*>(bag.get())) {
    stsSaver.emplace(host.Irc(), loop, *file, *log);
    host.AddEvents(*stsSaver);
  }
  // Before the first Connect: each connection takes the settings it starts with.
  if (auto problem = bot::ConfigureTls(loop.Tls(), line, host.Irc().Port(), *log)) return Fail(kUsageError, *problem);
  if (auto problem = bot::ConfigureProxy(loop, line.bot.proxy, *log)) return Fail(kUsageError, *problem);
  if (auto problem = bot::ConfigureLogin(host.Irc(), loop.Tls(), line.bot.login, host.Irc().Port(), *log)) return Fail(kUsageError, *problem);
  const std::string wantedNick = host.Irc().Nick();
  host.SetChannels(settings.channels);

  // A closed terminal (SIGHUP) ends the bot as politely as SIGTERM does.
  asio::signal_set signals(loop.Context(), SIGINT, SIGTERM, SIGHUP);
  std::function<void()> waitForSignal = [&] {
    signals.async_wait([&](const std::error_code& error, int number) {
      if (error) return;
      host.Stop(number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "SIGTERM");
      waitForSignal();  // a second signal stops at once
    });
  };
  waitForSignal();
  // SIGUSR1: what the bot believes of the network goes to the log.
  asio::signal_set dumpSignal(loop.Context(), SIGUSR1);
  std::function<void()> waitForDump = [&] {
    dumpSignal.async_wait([&](const std::error_code& error, int) {
      if (error) return;
      host.LogState();
      waitForDump();
    });
  };
  waitForDump();

  asio::steady_timer quitAfter(loop.Context());
  if (line.quitAfterSeconds) {
    quitAfter.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(*line.quitAfterSeconds)));
    quitAfter.async_wait([&](const std::error_code& error) {
      if (!error) host.Stop("--quit-after");
    });
  }

  host.Start();
  loop.Run();
  signals.cancel();
  dumpSignal.cancel();
  quitAfter.cancel();
  log->Flush();

  // The loop runs no more, so a write the STS saver still has waiting never
  // comes; this save writes the policies as they stand, with the rest.
  if (auto* file = dynamic_cast<platform::FilePropertyBag*>(bag.get())) {
    bot::SaveSettings(host.Irc(), wantedNick, settings, *file);
    try {
      file->Save();
    } catch (const std::exception& error) {
      return Fail(kFailure, error.what());
    }
  }
  if (host.ExitCode() != 0) return Fail(host.ExitCode(), host.GiveUpReason());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = tavlo::bot::ParseCommandLine(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  try {
    return Run(std::get<tavlo::bot::CommandLine>(parsed));
  } catch (const std::exception& error) {
    return Fail(kFailure, error.what());
  }
}
