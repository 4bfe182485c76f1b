#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace tavlo::testing {
namespace {

// Frees the posix_spawn objects however the constructor leaves.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string logFile) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: empty argv");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  SpawnSetup setup;
  const std::string output = logFile.empty() ? std::string("/dev/null") : logFile;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);

  // Its own group, default signal handling and an empty mask, whatever the
  // test runner has set up for itself.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int result = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + argv[0]);
  pid_ = pid;
}

ChildProcess::~ChildProcess() { Terminate(); }

bool ChildProcess::Reap(bool block) {
  if (exitCode_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) {
    if (WIFEXITED(status))
      exitCode_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      exitCode_ = 128 + WTERMSIG(status);
    else
      return false;  // stopped or continued: still there
    return true;
  }
  if (done < 0 && errno == ECHILD) {
    exitCode_ = -1;  // reaped elsewhere; nothing left to wait for
    return true;
  }
  return false;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *exitCode_;
}

bool ChildProcess::Running() { return pid_ > 0 && !Reap(false); }

void ChildProcess::Terminate() {
  if (pid_ <= 0 || Reap(false)) return;
  kill(-pid_, SIGTERM);
  if (Wait(std::chrono::seconds(5)) != -1) {
    kill(-pid_, SIGKILL);  // what the program left behind in its group
    return;
  }
  kill(-pid_, SIGKILL);
  Reap(true);
}

}  // namespace tavlo::testing
