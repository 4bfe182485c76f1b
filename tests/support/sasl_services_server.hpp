#pragma once
// A private InspIRCd 3.15 with its cap, sasl and IRCv3 modules, linked to
// Anope 2.0 services that hold one account, on 127.0.0.1: SASL PLAIN on the
// plain port, EXTERNAL with a client certificate on the TLS port, and
// server-time and message tags on every line once asked for.

#include <cstdint>
#include <memory>
#include <string>

#include "child_process.hpp"
#include "server_process.hpp"

namespace tavlo::testing {

class SaslServicesServer {
 public:
  // Whether inspircd, anope, openssl and setpriv are installed.
  static bool Available();

  // Makes the certificates and the account, starts both daemons and returns
  // once the server offers "sasl" (services are linked). Throws
  // std::runtime_error, with both logs, when that takes over about 15 s.
  SaslServicesServer();
  ~SaslServicesServer();
  SaslServicesServer(const SaslServicesServer&) = delete;
  SaslServicesServer& operator=(const SaslServicesServer&) = delete;

  std::string Host() const { return "127.0.0.1"; }
  std::uint16_t Port() const { return port_; }
  // TLS with a self-signed certificate: clients must not verify it.
  std::uint16_t TlsPort() const { return tlsPort_; }
  const std::string& Name() const { return name_; }
  const std::string& Account() const { return account_; }
  const std::string& Password() const { return password_; }
  // An IRC operator who may CHGHOST ("OPER name password").
  const std::string& OperName() const { return operName_; }
  const std::string& OperPassword() const { return operPassword_; }
  // The account's certificate (PEM) and its key: SASL EXTERNAL logs in with them.
  std::string ClientCertFile() const { return dir_ + "/client.crt"; }
  std::string ClientKeyFile() const { return dir_ + "/client.key"; }
  const std::string& Dir() const { return dir_; }

  std::string Log() const;

 private:
  void StartServices();
  void MakeCertificates();
  void WriteConfigs() const;
  void WaitForSasl();

  const std::string name_ = "irc.tavlo.test";
  const std::string account_ = "botacct";
  const std::string password_ = "s3cret-pass";
  const std::string operName_ = "hoster";
  const std::string operPassword_ = "host-pass";
  ScratchDir scratch_;
  const std::string dir_;
  std::uint16_t port_ = 0, tlsPort_ = 0, linkPort_ = 0;
  std::string certFingerprint_;
  std::unique_ptr<ChildProcess> ircd_;
  std::unique_ptr<ChildProcess> services_;
};

}  // namespace tavlo::testing
