#pragma once
// A private ngIRCd on 127.0.0.1 for integration tests: its own config in a
// temporary folder, a free port, started and stopped by the test.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "server_process.hpp"  // FreeTcpPort, for the tests that take it from here

namespace tavlo::testing {

// A server link: the other server's name and, when this one connects to
// it, its port (0: the other one connects here).
struct NgircdLink {
  std::string name;
  std::uint16_t port = 0;
  std::string password = "linkpass";
};

struct NgircdOptions {
  bool ident = false;  // Ident = yes + DNS = yes (the lookup runs in the resolver)
  int pingTimeout = 120;
  int pongTimeout = 20;  // seconds a PINGed client has to answer
  bool penalties = false;  // false → MaxPenaltyTime = 0: no flood pacing
  bool requireAuthPing = false;
  std::string name = "irc.tavlo.test";
  std::string motd = "Welcome to the Tavlo test server";
  // With a certificate, a second listener speaks TLS on TlsPort(). PEM files;
  // the DH parameters are optional (without them ngircd computes its own).
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::string tlsDhFile;
  // Linked servers, retried every 5 s while down.
  std::vector<NgircdLink> links;
  // An IRC operator ("OPER name password") who may SQUIT them.
  std::string operName, operPassword;
};

class NgircdServer {
 public:
  // Whether an ngircd program is installed.
  static bool Available();

  // Writes the config and starts the server; returns once it accepts TCP
  // connections. Throws std::runtime_error, with the server's log, when it
  // does not come up within about 10 s.
  explicit NgircdServer(NgircdOptions options = {});
  ~NgircdServer();
  NgircdServer(const NgircdServer&) = delete;
  NgircdServer& operator=(const NgircdServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // The TLS listener's port, or 0 when the options name no certificate.
  std::uint16_t TlsPort() const { return tlsPort_; }
  std::string Host() const { return "127.0.0.1"; }
  const std::string& Name() const { return options_.name; }

  void Stop();
  // Starts again on the same port (after Stop, or to restart a running one).
  void Start();
  // Everything the server printed so far.
  std::string Log() const;

 private:
  void WriteConfig() const;

  NgircdOptions options_;
  // Declared before the process, so the server is stopped before its folder goes.
  ScratchDir scratch_;
  const std::string dir_;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavlo::testing
