#pragma once
// A program started by a test, in its own process group so that stopping it
// also stops anything it forked. It never outlives its ChildProcess object.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::testing {

class ChildProcess {
 public:
  // argv[0] is looked up on PATH. stdout and stderr are appended to logFile
  // (or go to /dev/null); stdin reads /dev/null. Throws std::system_error when
  // the program cannot be started.
  explicit ChildProcess(std::vector<std::string> argv, std::string logFile = "");
  ~ChildProcess();  // Terminate()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit code (128 + signal number when killed by a signal), or -1 when
  // the program is still running after `timeout`.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();
  // SIGTERM to the group, a bounded wait, then SIGKILL; reaps the process.
  void Terminate();
  pid_t Pid() const { return pid_; }

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

}  // namespace tavlo::testing
