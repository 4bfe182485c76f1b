#include "irssi_user.hpp"

#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "bot_process.hpp"
#include "child_process.hpp"

namespace tavlo::testing {
namespace fs = std::filesystem;
namespace {

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    if (::access((rest.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool IrssiUser::Available() { return OnPath("irssi") && OnPath("tmux"); }

IrssiUser::IrssiUser(const fs::path& home, std::uint16_t port, const std::string& nick, const fs::path& downloads)
    : home_(home), socket_((home / "tmux.sock").string()) {
  fs::create_directories(home);
  std::ofstream(home / "config")
      << "servers = ( { address = \"127.0.0.1\"; chatnet = \"test\"; port = \"" << port
      << "\"; autoconnect = \"yes\"; } );\n"
         "chatnets = { test = { type = \"IRC\"; }; };\n"
         "settings = {\n"
         "  core = { real_name = \"irssi user\"; user_name = \""
      << nick << "\"; nick = \"" << nick
      << "\"; };\n"
         "  \"irc/dcc\" = { dcc_autoget = \"yes\"; dcc_autoresume = \"yes\"; dcc_autochat_masks = \"*\"; dcc_download_path = \""
      << downloads.string() << "\"; };\n};\n";
  const std::string command = "irssi --home=" + home.string() + " --config=" + (home / "config").string();
  if (Tmux({"-f", "/dev/null", "new-session", "-d", "-s", "irssi", "-x", "200", "-y", "50", command}) != 0)
    throw std::runtime_error("tmux did not start irssi");
}

IrssiUser::~IrssiUser() { Tmux({"kill-server"}); }

int IrssiUser::Tmux(std::vector<std::string> args, const std::string& output) {
  std::vector<std::string> argv{"tmux", "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tmux(std::move(argv), output);
  const int code = tmux.Wait(std::chrono::seconds(10));
  if (code == -1) tmux.Terminate();
  return code;
}

std::string IrssiUser::Screen() {
  const fs::path file = home_ / "screen.txt";
  std::error_code ignored;
  fs::remove(file, ignored);
  Tmux({"capture-pane", "-p", "-t", "irssi", "-S", "-200"}, file.string());
  return ReadFile(file);
}

bool IrssiUser::WaitRegistered(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Screen().find("Welcome to the Internet Relay Network") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void IrssiUser::Type(const std::string& line) {
  Tmux({"send-keys", "-t", "irssi", "-l", line});
  Tmux({"send-keys", "-t", "irssi", "Enter"});
}

}  // namespace tavlo::testing
