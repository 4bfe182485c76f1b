#pragma once
// tavlo-bot run by a test: its JSON log read back as records, and the tools
// the end-to-end tests share.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace tavlo::testing {

using Records = std::vector<nlohmann::json>;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class BotProcess {
 public:
  // Starts tavlo-bot --log-format json (or `logFormat`) with `args`; its
  // output goes to `logFile`.
  BotProcess(std::vector<std::string> args, std::filesystem::path logFile, std::string logFormat = "json");

  // The records logged so far (lines that are not JSON are left out).
  Records Read() const;
  std::string LogText() const;
  // Reads the log until done(records) holds or the timeout passes.
  bool WaitFor(const std::function<bool(const Records&)>& done, std::chrono::milliseconds timeout) const;
  // Reads the log until `count` records hold every member of `pattern`, or
  // the timeout passes.
  bool WaitForRecord(const nlohmann::json& pattern, std::chrono::milliseconds timeout, std::size_t count = 1) const;
  // SIGTERM (or `signal`), then the exit code (-1 if it did not end within
  // the timeout).
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10), int signal = SIGTERM);
  // The exit code once it ends by itself (-1 if it did not within the timeout).
  int Wait(std::chrono::milliseconds timeout) { return process_->Wait(timeout); }
  bool Running() { return process_->Running(); }
  // CPU time the running bot has used so far (user and system).
  std::chrono::milliseconds CpuTime() const;

 private:
  std::filesystem::path logFile_;
  std::unique_ptr<ChildProcess> process_;
};

// The first record at or after `from` holding every member of `pattern`.
std::optional<std::size_t> Find(const Records& records, const nlohmann::json& pattern, std::size_t from = 0);
std::size_t Count(const Records& records, const nlohmann::json& pattern);

// Runs a python3-irc peer (Debian's /usr/bin/python3) to its end; returns its exit code.
int RunPython(const std::vector<std::string>& args, const std::filesystem::path& logFile,
              std::chrono::milliseconds timeout);
bool PythonIrcAvailable();

std::string ReadFile(const std::filesystem::path& path);
std::string Sha256Hex(const std::filesystem::path& path);

}  // namespace tavlo::testing
