#include "inspircd_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ngircd_server.hpp"  // FreeTcpPort

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

bool InspircdServer::Available() {
  for (const char* path : {"/usr/sbin/inspircd", "/usr/local/sbin/inspircd", "/usr/bin/inspircd"})
    if (::access(path, X_OK) == 0) return true;
  return false;
}

InspircdServer::InspircdServer(InspircdOptions options) : options_(std::move(options)) {
  std::string pattern = (fs::temp_directory_path() / "tavlo-inspircd-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  try {
    fs::create_directory(dir_ + "/data");
    fs::create_directory(dir_ + "/logs");
    port_ = FreeTcpPort();
    WriteConfig();
    Start();
  } catch (...) {
    process_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

InspircdServer::~InspircdServer() {
  Stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void InspircdServer::WriteConfig() const {
  WriteFile(dir_ + "/motd", options_.motd + "\n");
  const InspircdFlood& flood = options_.flood;
  std::ostringstream conf;
  // Everything stays on loopback: one listener on 127.0.0.1, no ident or
  // reverse lookups, and a resolver pointed at 127.0.0.1 rather than at the
  // machine's name servers.
  conf << "<server name=\"" << options_.name << "\" description=\"Tavlo test server\" network=\"TavloTest\">\n"
       << "<admin name=\"Tavlo tests\" nick=\"tavlo\" email=\"tests@tavlo.invalid\">\n"
       << "<bind address=\"127.0.0.1\" port=\"" << port_ << "\" type=\"clients\">\n"
       << "<connect allow=\"*\" timeout=\"60\" pingfreq=\"" << options_.pingFrequency << "\""
       << " commandrate=\"" << flood.commandRate << "\" threshold=\"" << flood.threshold << "\""
       << " recvq=\"" << flood.recvq << "\" fakelag=\"" << YesNo(flood.fakelag) << "\""
       << " hardsendq=\"1048576\" softsendq=\"65536\" localmax=\"100\" globalmax=\"100\""
       << " useident=\"no\" resolvehostnames=\"no\">\n"
       << "<path configdir=\"" << dir_ << "\" datadir=\"" << dir_ << "/data\" logdir=\"" << dir_
       << "/logs\" moduledir=\"/usr/lib/inspircd/modules\">\n"
       << "<pid file=\"" << dir_ << "/inspircd.pid\">\n"
       << "<files motd=\"" << dir_ << "/motd\">\n"
       << "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\"" << dir_
       << "/logs/ircd.log\">\n"
       << "<dns server=\"127.0.0.1\" timeout=\"1\">\n";
  WriteFile(dir_ + "/inspircd.conf", conf.str());
}

void InspircdServer::Start() {
  Stop();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"inspircd", "--config", dir_ + "/inspircd.conf", "--nofork", "--runasroot"},
      dir_ + "/inspircd.out");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    if (!process_->Running()) {
      process_.reset();
      throw std::runtime_error("inspircd exited during start-up on port " + std::to_string(port_) + ":\n" + Log());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      process_.reset();
      throw std::runtime_error("inspircd did not accept connections on port " + std::to_string(port_) +
                               " within 10 s:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void InspircdServer::Stop() { process_.reset(); }

std::string InspircdServer::Log() const {
  return ReadAll(dir_ + "/inspircd.out") + "--- ircd.log ---\n" + ReadAll(dir_ + "/logs/ircd.log");
}

}  // namespace tavlo::testing
