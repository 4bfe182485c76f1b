#include "znc_bouncer.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "raw_irc_client.hpp"
#include "unprivileged.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex.append({kHex[digest[i] >> 4], kHex[digest[i] & 15]});
  return hex;
}

bool Online(std::uint16_t port, const std::string& nick) {
  try {
    RawIrcClient probe(port);
    if (!probe.Register("zncprobe", 2s)) return false;
    probe.Send("ISON " + nick);
    const auto reply = probe.WaitFor(" 303 ", 2s);
    probe.Send("QUIT");
    return reply && reply->substr(reply->rfind(':') + 1).find(nick) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool ZncBouncer::Available() {
  return ::access("/usr/bin/znc", X_OK) == 0 && NgircdServer::Available() &&
         (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0);
}

ZncBouncer::ZncBouncer()
    : upstream_(std::make_unique<NgircdServer>()), scratch_("tavlo-znc"), dir_(scratch_.Path()) {
  std::filesystem::create_directory(dir_ + "/configs");
  port_ = FreeTcpPort();
  std::random_device random;
  const std::string salt = std::to_string(random()) + std::to_string(random());
  // ZNC keeps sha256(password + salt). ConnectDelay and ServerThrottle
  // default to 5 s and 30 s; FloodRate -1 turns its upstream pacing off.
  std::ostringstream conf;
  conf << "Version = 1.8.2\nConnectDelay = 1\nServerThrottle = 1\n"
       << "<Listener l>\n  Host = 127.0.0.1\n  Port = " << port_
       << "\n  IPv4 = true\n  IPv6 = false\n  SSL = false\n  AllowIRC = true\n  AllowWeb = false\n</Listener>\n"
       << "<User " << user_ << ">\n  <Pass password>\n    Method = sha256\n    Hash = " << Sha256Hex(password_ + salt)
       << "\n    Salt = " << salt << "\n  </Pass>\n  Admin = true\n  Nick = " << user_ << "\n  AltNick = " << user_
       << "_\n  Ident = " << user_ << "\n  RealName = ZNC test user\n  MultiClients = true\n  Buffer = 50\n"
       << "  <Network net>\n    Server = 127.0.0.1 " << upstream_->Port() << "\n    FloodRate = -1.00\n  </Network>\n"
       << "</User>\n";
  WriteTextFile(dir_ + "/configs/znc.conf", conf.str());
  GiveToUnprivileged(dir_);
  // ZNC refuses to run as root.
  process_ = StartServer("znc", AsUnprivileged({"znc", "--foreground", "--no-color", "--datadir", dir_}),
                         dir_ + "/znc.out", {port_}, [this] { return Log(); });
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!Online(upstream_->Port(), user_)) {
    if (std::chrono::steady_clock::now() >= deadline || !process_->Running())
      throw std::runtime_error("ZNC did not register on its server within 15 s:\n" + Log());
    std::this_thread::sleep_for(100ms);
  }
}

ZncBouncer::~ZncBouncer() {
  process_.reset();
  upstream_.reset();
}

std::string ZncBouncer::Log() const {
  return ReadTextFile(dir_ + "/znc.out") + "--- ngircd ---\n" + upstream_->Log();
}

}  // namespace tavlo::testing
