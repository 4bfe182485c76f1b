#pragma once
// A private InspIRCd on 127.0.0.1 for integration tests: its own config in a
// temporary folder, a free port, started and stopped by the test. The same
// shape as NgircdServer, so a test can be written against either.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "server_process.hpp"

namespace tavlo::testing {

// The flood settings of the one <connect> class every client lands in.
// InspIRCd charges each command a penalty of one (some commands more) and
// takes `commandRate` thousandths of a command off it once a second:
// - with fakelag, a client over `threshold` has its lines left unread in its
//   receive queue until the penalty drops, and is disconnected with
//   "RecvQ exceeded" once that queue holds more than `recvq` bytes;
// - without fakelag, going over `threshold` disconnects it at once with
//   "Excess Flood".
// The receive queue limit holds either way: whatever arrives in one read
// beyond it disconnects with "RecvQ exceeded" before any flood check.
struct InspircdFlood {
  unsigned commandRate = 100000;  // millicommands per second; the server's own default is 1000
  unsigned threshold = 1000;      // the server's own default is 10
  unsigned recvq = 65536;         // bytes; the server's own default is 10240
  bool fakelag = true;
};

struct InspircdOptions {
  // The defaults keep the server out of a scripted test's way: no flood
  // limit to speak of, and a ping only every two minutes.
  InspircdFlood flood;
  unsigned pingFrequency = 120;  // seconds
  std::string name = "inspircd.tavlo.test";
  std::string motd = "Welcome to the Tavlo InspIRCd test server";
  // Modules to load by name ("cap", "botmode", "ircv3_batch" ...).
  std::vector<std::string> modules;
  // Linking (spanningtree): the server's id ("1AB"), and other servers it
  // links to on 127.0.0.1 (by name and server port) or lets link to it.
  std::string id;
  std::uint16_t serverPort = 0;  // 0: no server listener
  struct Link {
    std::string name;
    std::uint16_t port = 0;
    bool autoconnect = false;
  };
  std::vector<Link> links;
  // TLS (ssl_gnutls): a second client listener, on TlsPort(), with this
  // certificate and key (PEM files); empty: plain text only.
  std::string tlsCertFile, tlsKeyFile;
  // With TLS, above 0: ircv3_sts offers the TLS port over plain text and
  // this duration (seconds, at least 60) to TLS clients whose SNI matches.
  unsigned stsDuration = 0;
};

class InspircdServer {
 public:
  // Whether an inspircd program is installed.
  static bool Available();

  // Writes the config and starts the server; returns once it accepts TCP
  // connections. Throws std::runtime_error, with the server's log, when it
  // does not come up within about 10 s.
  explicit InspircdServer(InspircdOptions options = {});
  ~InspircdServer();
  InspircdServer(const InspircdServer&) = delete;
  InspircdServer& operator=(const InspircdServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // The TLS listener's port; 0 without TLS.
  std::uint16_t TlsPort() const { return tlsPort_; }
  std::string Host() const { return "127.0.0.1"; }
  const std::string& Name() const { return options_.name; }

  void Stop();
  // Starts again on the same port (after Stop, or to restart a running one).
  void Start();
  // Everything the server printed so far, then its log file.
  std::string Log() const;

 private:
  void WriteConfig() const;

  InspircdOptions options_;
  // Declared before the process, so the server is stopped before its folder goes.
  ScratchDir scratch_;
  const std::string dir_;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavlo::testing
