#pragma once
// Real proxies from Debian on 127.0.0.1 for integration tests, each on a
// free port with its files in a temporary folder, started and stopped by
// the test: microsocks (SOCKS5, with an optional user name and password)
// and tinyproxy (HTTP CONNECT, to the ports it is told to allow, with an
// optional Basic login).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "server_process.hpp"

namespace tavlo::testing {

class MicrosocksProxy {
 public:
  static bool Available();
  // Without a user, every client may use it. microsocks takes its login on
  // its command line only: fine for a throw-away test password.
  explicit MicrosocksProxy(const std::string& user = "", const std::string& password = "");
  std::uint16_t Port() const { return port_; }
  std::string Log() const;

 private:
  ScratchDir scratch_{"tavlo-microsocks"};
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

class TinyproxyProxy {
 public:
  static bool Available();
  // CONNECT is allowed to `connectPorts` only (tinyproxy answers others
  // with 403).
  explicit TinyproxyProxy(const std::vector<std::uint16_t>& connectPorts, const std::string& user = "",
                          const std::string& password = "");
  std::uint16_t Port() const { return port_; }
  std::string Log() const;

 private:
  ScratchDir scratch_{"tavlo-tinyproxy"};
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavlo::testing
