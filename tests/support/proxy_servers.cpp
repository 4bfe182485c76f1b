#include "proxy_servers.hpp"

#include <unistd.h>

#include <sstream>

namespace tavlo::testing {
namespace {

bool Installed(const char* program) {
  for (const std::string folder : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"})
    if (::access((folder + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

bool MicrosocksProxy::Available() { return Installed("microsocks"); }

MicrosocksProxy::MicrosocksProxy(const std::string& user, const std::string& password) {
  port_ = FreeTcpPort();
  std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  process_ = StartServer("microsocks", std::move(argv), scratch_.Path() + "/microsocks.log", {port_},
                         [this] { return Log(); });
}

std::string MicrosocksProxy::Log() const { return ReadTextFile(scratch_.Path() + "/microsocks.log"); }

bool TinyproxyProxy::Available() { return Installed("tinyproxy"); }

TinyproxyProxy::TinyproxyProxy(const std::vector<std::uint16_t>& connectPorts, const std::string& user,
                               const std::string& password) {
  port_ = FreeTcpPort();
  const std::string dir = scratch_.Path();
  std::ostringstream conf;
  conf << "Port " << port_ << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 30\n"
       << "MaxClients 16\n"
       << "LogLevel Info\n"
       << "PidFile \"" << dir << "/tinyproxy.pid\"\n"
       << "Allow 127.0.0.1\n";
  for (const std::uint16_t port : connectPorts) conf << "ConnectPort " << port << "\n";
  if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
  WriteTextFile(dir + "/tinyproxy.conf", conf.str());
  process_ = StartServer("tinyproxy", {"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/tinyproxy.log",
                         {port_}, [this] { return Log(); });
}

std::string TinyproxyProxy::Log() const { return ReadTextFile(scratch_.Path() + "/tinyproxy.log"); }

}  // namespace tavlo::testing
