#include "ngircd_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void WriteFile(const std::string& path, const std::string& text, fs::perms perms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  fs::permissions(path, perms);
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::uint16_t FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind 127.0.0.1:0");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool NgircdServer::Available() {
  for (const char* path : {"/usr/sbin/ngircd", "/usr/local/sbin/ngircd", "/usr/bin/ngircd"})
    if (::access(path, X_OK) == 0) return true;
  return false;
}

NgircdServer::NgircdServer(NgircdOptions options) : options_(std::move(options)) {
  std::string pattern = (fs::temp_directory_path() / "tavlo-ngircd-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  try {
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
  } catch (...) {
    process_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

NgircdServer::~NgircdServer() {
  Stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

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
  WriteFile(dir_ + "/ngircd.conf", conf.str(), readable);
}

void NgircdServer::Start() {
  Stop();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"ngircd", "-n", "-f", dir_ + "/ngircd.conf"}, dir_ + "/ngircd.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_) || (tlsPort_ != 0 && !Accepts(tlsPort_))) {
    if (!process_->Running()) {
      process_.reset();
      throw std::runtime_error("ngircd exited during start-up on port " + std::to_string(port_) + ":\n" + Log());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      process_.reset();
      throw std::runtime_error("ngircd did not accept connections on port " + std::to_string(port_) +
                               " within 10 s:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void NgircdServer::Stop() { process_.reset(); }

std::string NgircdServer::Log() const {
  std::ifstream in(dir_ + "/ngircd.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tavlo::testing
