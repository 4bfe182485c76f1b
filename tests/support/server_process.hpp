#pragma once
// What the real-server fixtures share: a scratch folder, config files, a free
// loopback port, and starting a server that is ready once it accepts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"

namespace tavlo::testing {

// A port of 127.0.0.1 that nothing listens on right now.
std::uint16_t FreeTcpPort();
// True when a TCP connect to 127.0.0.1:port succeeds.
bool AcceptsOnLoopback(std::uint16_t port);
// A new, empty folder under the temporary folder, named after `prefix`, and
// removed with everything in it when this object goes.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
void WriteTextFile(const std::string& path, std::string_view text);
// The file's bytes, or empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
inline const char* YesNo(bool value) { return value ? "yes" : "no"; }

// Starts `argv` (output to `outputFile`) and waits, at most 10 s, until every
// port in `ports` accepts. Throws std::runtime_error with `log()` when the
// server exits or does not come up in time.
std::unique_ptr<ChildProcess> StartServer(const std::string& name, std::vector<std::string> argv,
                                          const std::string& outputFile, const std::vector<std::uint16_t>& ports,
                                          const std::function<std::string()>& log);

}  // namespace tavlo::testing
