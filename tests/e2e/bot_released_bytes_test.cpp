// The bot's passwords, from their file (or the environment) into the
// component, leave no copy in the memory the bot gives back
// (tests/memory/inspecting_allocator.cpp looks at every released block).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "inspecting_allocator.hpp"
#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/login.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using tavlo::testing::ReleasedBytesWatch;

const std::string kSaslPassword = "Zq7kT9wP2vX4mR8sLp";
const std::string kServerPassword = "Hn3bY6cL1dF5gJ0qWt";

// Written with plain stdio before any watch: the writer's buffers are the test's.
std::filesystem::path SecretFile(const std::string& name, const std::string& secret) {
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  FILE* file = std::fopen(path.c_str(), "w");
  std::fputs((secret + "\n").c_str(), file);
  std::fclose(file);
  ::chmod(path.c_str(), 0600);
  return path;
}

TEST(BotReleasedBytes, PasswordsFromFilesAndTheEnvironmentLeaveNoCopyBehind) {
  const auto saslFile = SecretFile("tavlo-sasl", kSaslPassword);
  const auto serverFile = SecretFile("tavlo-server", kServerPassword);
  tavlo::platform::AsioEventLoop loop;
  std::ostringstream logText;
  const auto log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  tavlo::bot::LoginOptions fromFiles;
  fromFiles.saslUser = "botacct";
  fromFiles.saslPasswordFile = saslFile;
  fromFiles.serverPasswordFile = serverFile;
  tavlo::bot::LoginOptions fromEnvironment;
  fromEnvironment.saslUser = "botacct";
  ::setenv(tavlo::bot::kServerPasswordVariable, kServerPassword.c_str(), 1);
  {
    ReleasedBytesWatch watch({kSaslPassword, kServerPassword});
    for (const tavlo::bot::LoginOptions* options : {&fromFiles, &fromEnvironment}) {
      tavlo::iRC irc(loop);
      ::setenv(tavlo::bot::kSaslPasswordVariable, kSaslPassword.c_str(), 1);
      EXPECT_EQ(tavlo::bot::ConfigureLogin(irc, loop.Tls(), *options, "+6697", *log), std::nullopt);
      EXPECT_TRUE(irc.HasServerPassword());
      EXPECT_EQ(irc.Sasl(), tavlo::SaslMechanism::Plain);
    }
    EXPECT_GT(watch.Released(), 0u);
    EXPECT_EQ(watch.Holding(), 0u);
  }
  ::unsetenv(tavlo::bot::kServerPasswordVariable);
  ::unsetenv(tavlo::bot::kSaslPasswordVariable);
  std::filesystem::remove(saslFile);
  std::filesystem::remove(serverFile);
}

}  // namespace
