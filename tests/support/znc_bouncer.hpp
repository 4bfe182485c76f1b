#pragma once
// A private ZNC 1.8 bouncer on 127.0.0.1 in front of its own ngIRCd: user
// "bot" with network "net", which a client logs in to with PASS
// "bot/net:PASSWORD" before NICK and USER.

#include <cstdint>
#include <memory>
#include <string>

#include "child_process.hpp"
#include "ngircd_server.hpp"
#include "server_process.hpp"

namespace tavlo::testing {

class ZncBouncer {
 public:
  // Whether znc and ngircd are installed (and setpriv, when running as root).
  static bool Available();

  // Starts ngIRCd, then ZNC, and returns once ZNC's own connection is
  // registered on ngIRCd. Throws std::runtime_error with the logs when that
  // takes over about 15 s.
  ZncBouncer();
  ~ZncBouncer();
  ZncBouncer(const ZncBouncer&) = delete;
  ZncBouncer& operator=(const ZncBouncer&) = delete;

  std::string Host() const { return "127.0.0.1"; }
  std::uint16_t Port() const { return port_; }
  // The IRC server behind the bouncer, where other users connect.
  const NgircdServer& Upstream() const { return *upstream_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // What a client sends as its PASS.
  std::string Login() const { return user_ + "/net:" + password_; }
  std::string Log() const;

 private:
  const std::string user_ = "bot";
  const std::string password_ = "bouncer-pass";
  std::unique_ptr<NgircdServer> upstream_;
  ScratchDir scratch_;
  const std::string dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavlo::testing
