#include "ngircd_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text, fs::perms perms) {
  WriteTextFile(path, text);
  fs::permissions(path, perms);
}

}  // namespace

bool NgircdServer::Available() {
  for (const char* path : {"/usr/sbin/ngircd", "/usr/local/sbin/ngircd", "/usr/bin/ngircd"})
    if (::access(path, X_OK) == 0) return true;
  return false;
}

NgircdServer::NgircdServer(NgircdOptions options)
    : options_(std::move(options)), scratch_("tavlo-ngircd"), dir_(scratch_.Path()) {
  // ngircd started as root reads its files and then runs as nobody, which
  // must still reach the folder and write the pid file.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir_ + "/conf.d");
  fs::create_directory(dir_ + "/run");
  fs::permissions(dir_ + "/run", fs::perms::all);
  port_ = FreeTcpPort();
  if (!options_.tlsCertFile.empty()) {
    do tlsPort_ = FreeTcpPort();
    while (tlsPort_ == port_);
  }
  WriteConfig();
  Start();
}

NgircdServer::~NgircdServer() = default;

void NgircdServer::WriteConfig() const {
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
  WriteFile(dir_ + "/motd", options_.motd + "\n", readable);
  std::ostringstream conf;
  conf << "[Global]\n"
       << "Name = " << options_.name << "\n"
       << "Info = Tavlo test server\n"
       << "AdminInfo1 = Tavlo tests\n"
       << "AdminInfo2 = loopback only\n"
       << "AdminEMail = tests@tavlo.invalid\n"
       << "Listen = 127.0.0.1\n"
       << "Ports = " << port_ << "\n"
       << "MotdFile = " << dir_ << "/motd\n"
       << "PidFile = " << dir_ << "/run/ngircd.pid\n"
       << "ServerUID = nobody\n"
       << "ServerGID = nogroup\n"
       << "[Limits]\n"
       << "MaxConnectionsIP = 0\n"
       << "PingTimeout = " << options_.pingTimeout << "\n"
       << "PongTimeout = " << options_.pongTimeout << "\n";
  if (!options_.links.empty()) conf << "ConnectRetry = 5\n";
  if (!options_.penalties) conf << "MaxPenaltyTime = 0\n";
  conf << "[Options]\n"
       << "IncludeDir = " << dir_ << "/conf.d\n"
       << "DNS = " << YesNo(options_.ident) << "\n"
       << "Ident = " << YesNo(options_.ident) << "\n"
       << "PAM = no\n"
       << "RequireAuthPing = " << YesNo(options_.requireAuthPing) << "\n";
  if (tlsPort_ != 0) {
    conf << "[SSL]\n"
         << "CertFile = " << options_.tlsCertFile << "\n"
         << "KeyFile = " << options_.tlsKeyFile << "\n"
         << "Ports = " << tlsPort_ << "\n";
    if (!options_.tlsDhFile.empty()) conf << "DHFile = " << options_.tlsDhFile << "\n";
  }
  if (!options_.operName.empty())
    conf << "[Operator]\nName = " << options_.operName << "\nPassword = " << options_.operPassword << "\n";
  for (const NgircdLink& link : options_.links) {
    conf << "[Server]\nName = " << link.name << "\nMyPassword = " << link.password
         << "\nPeerPassword = " << link.password << "\n";
    if (link.port != 0)
      conf << "Host = 127.0.0.1\nPort = " << link.port << "\n";
    else
      conf << "Passive = yes\n";
  }
  WriteFile(dir_ + "/ngircd.conf", conf.str(), readable);
}

void NgircdServer::Start() {
  Stop();
  std::vector<std::uint16_t> ports{port_};
  if (tlsPort_ != 0) ports.push_back(tlsPort_);
  process_ = StartServer("ngircd", {"ngircd", "-n", "-f", dir_ + "/ngircd.conf"}, dir_ + "/ngircd.log", ports,
                         [this] { return Log(); });
}

void NgircdServer::Stop() { process_.reset(); }

std::string NgircdServer::Log() const { return ReadTextFile(dir_ + "/ngircd.log"); }

}  // namespace tavlo::testing
