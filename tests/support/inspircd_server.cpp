#include "inspircd_server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "server_process.hpp"

namespace tavlo::testing {

namespace fs = std::filesystem;

bool InspircdServer::Available() {
  for (const char* path : {"/usr/sbin/inspircd", "/usr/local/sbin/inspircd", "/usr/bin/inspircd"})
    if (::access(path, X_OK) == 0) return true;
  return false;
}

InspircdServer::InspircdServer(InspircdOptions options)
    : options_(std::move(options)), scratch_("tavlo-inspircd"), dir_(scratch_.Path()) {
  fs::create_directory(dir_ + "/data");
  fs::create_directory(dir_ + "/logs");
  port_ = FreeTcpPort();
  if (!options_.tlsCertFile.empty())
    do tlsPort_ = FreeTcpPort(); while (tlsPort_ == port_);
  WriteConfig();
  Start();
}

InspircdServer::~InspircdServer() = default;

void InspircdServer::WriteConfig() const {
  WriteTextFile(dir_ + "/motd", options_.motd + "\n");
  const InspircdFlood& flood = options_.flood;
  std::ostringstream conf;
  // Everything stays on loopback: one listener on 127.0.0.1, no ident or
  // reverse lookups, and a resolver pointed at 127.0.0.1 rather than at the
  // machine's name servers.
  conf << "<server name=\"" << options_.name << "\""
       << (options_.id.empty() ? std::string() : " id=\"" + options_.id + "\"")
       << " description=\"Tavlo test server\" network=\"TavloTest\">\n"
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
  for (const std::string& module : options_.modules) conf << "<module name=\"" << module << "\">\n";
  if (tlsPort_ != 0) {
    // Debian's InspIRCd has GnuTLS only.
    conf << "<module name=\"ssl_gnutls\">\n"
         << "<sslprofile name=\"Clients\" provider=\"gnutls\" certfile=\"" << options_.tlsCertFile << "\" keyfile=\""
         << options_.tlsKeyFile << "\" hash=\"sha256\">\n"
         << "<bind address=\"127.0.0.1\" port=\"" << tlsPort_ << "\" type=\"clients\" sslprofile=\"Clients\">\n";
    if (options_.stsDuration > 0)
      conf << "<module name=\"ircv3_sts\">\n"
           << "<sts host=\"*\" port=\"" << tlsPort_ << "\" duration=\"" << options_.stsDuration << "\">\n";
  }
  if (options_.serverPort != 0)
    conf << "<bind address=\"127.0.0.1\" port=\"" << options_.serverPort << "\" type=\"servers\">\n";
  for (const InspircdOptions::Link& link : options_.links) {
    conf << "<link name=\"" << link.name << "\" ipaddr=\"127.0.0.1\" port=\"" << link.port
         << "\" allowmask=\"127.0.0.0/8\" timeout=\"5\" sendpass=\"tavlo-link\" recvpass=\"tavlo-link\">\n";
    if (link.autoconnect) conf << "<autoconnect period=\"2\" server=\"" << link.name << "\">\n";
  }
  WriteTextFile(dir_ + "/inspircd.conf", conf.str());
}

void InspircdServer::Start() {
  Stop();
  process_ = StartServer("inspircd", {"inspircd", "--config", dir_ + "/inspircd.conf", "--nofork", "--runasroot"},
                         dir_ + "/inspircd.out",
                         tlsPort_ != 0 ? std::vector<std::uint16_t>{port_, tlsPort_} : std::vector<std::uint16_t>{port_},
                         [this] { return Log(); });
}

void InspircdServer::Stop() { process_.reset(); }

std::string InspircdServer::Log() const {
  return ReadTextFile(dir_ + "/inspircd.out") + "--- ircd.log ---\n" + ReadTextFile(dir_ + "/logs/ircd.log");
}

}  // namespace tavlo::testing
