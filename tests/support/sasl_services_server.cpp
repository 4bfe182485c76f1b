#include "sasl_services_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "raw_irc_client.hpp"
#include "unprivileged.hpp"

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

void RunTool(std::vector<std::string> argv, const std::string& log) {
  ChildProcess tool(argv, log);
  if (tool.Wait(30s) != 0) throw std::runtime_error(argv.front() + " failed:\n" + ReadTextFile(log));
}

std::string Base64(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < text.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

// Whether CAP LS 302 on the port names `cap`.
bool Offers(std::uint16_t port, const std::string& cap) {
  try {
    RawIrcClient probe(port);
    probe.Send("CAP LS 302");
    std::string names;
    for (;;) {
      const auto line = probe.WaitFor(" LS ", 2s);
      if (!line) return false;
      names += line->substr(line->rfind(':') + 1) + " ";
      if (line->find(" LS * ") == std::string::npos) break;
    }
    probe.Send("QUIT");
    return (" " + names).find(" " + cap + " ") != std::string::npos ||
           (" " + names).find(" " + cap + "=") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool SaslServicesServer::Available() {
  return Installed("/usr/sbin/inspircd") && Installed("/usr/sbin/anope") && Installed("/usr/bin/openssl") &&
         (::geteuid() != 0 || Installed("/usr/bin/setpriv"));
}

SaslServicesServer::SaslServicesServer() : scratch_("tavlo-sasl"), dir_(scratch_.Path()) {
  for (const char* sub : {"/anope", "/db", "/db/backups", "/logs"}) fs::create_directory(dir_ + sub);
  port_ = FreeTcpPort();
  do tlsPort_ = FreeTcpPort(); while (tlsPort_ == port_);
  do linkPort_ = FreeTcpPort(); while (linkPort_ == port_ || linkPort_ == tlsPort_);
  MakeCertificates();
  WriteConfigs();
  GiveToUnprivileged(dir_);
  ircd_ = StartServer("inspircd", {"inspircd", "--config", dir_ + "/inspircd.conf", "--nofork", "--runasroot"},
                      dir_ + "/logs/inspircd.out", {port_, tlsPort_, linkPort_}, [this] { return Log(); });
  StartServices();
}

SaslServicesServer::~SaslServicesServer() {
  services_.reset();
  ircd_.reset();
}

void SaslServicesServer::MakeCertificates() {
  const std::string log = dir_ + "/logs/openssl.out";
  for (const auto& [name, subject] : {std::pair<std::string, std::string>{"server", "/CN=" + name_},
                                      std::pair<std::string, std::string>{"client", "/CN=" + account_}})
    RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", subject, "-keyout", dir_ + "/" + name + ".key", "-out", dir_ + "/" + name + ".crt"},
            log);
  const std::string out = dir_ + "/logs/fingerprint.out";
  RunTool({"openssl", "x509", "-in", ClientCertFile(), "-noout", "-fingerprint", "-sha256"}, out);
  // "sha256 Fingerprint=AB:CD:..." -> "abcd...", as the server writes it.
  const std::string text = ReadTextFile(out);
  for (char c : text.substr(text.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) certFingerprint_.push_back(static_cast<char>(std::tolower(c)));
}

void SaslServicesServer::WriteConfigs() const {
  std::ostringstream ircd;
  ircd << "<config format=\"xml\">\n"
       << "<path configdir=\"" << dir_ << "\" datadir=\"" << dir_ << "\" logdir=\"" << dir_ << "/logs\" runtimedir=\""
       << dir_ << "\" moduledir=\"/usr/lib/inspircd/modules\">\n"
       << "<pid file=\"" << dir_ << "/inspircd.pid\">\n"
       << "<server name=\"" << name_ << "\" description=\"Tavlo SASL test server\" network=\"TavloTest\">\n"
       << "<admin name=\"Tavlo tests\" nick=\"tavlo\" email=\"tests@tavlo.invalid\">\n"
       << "<dns server=\"127.0.0.1\" timeout=\"1\">\n"
       << "<files motd=\"" << dir_ << "/motd\">\n"
       << "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\"" << dir_
       << "/logs/ircd.log\">\n"
       << "<bind address=\"127.0.0.1\" port=\"" << port_ << "\" type=\"clients\">\n"
       << "<bind address=\"127.0.0.1\" port=\"" << tlsPort_ << "\" type=\"clients\" sslprofile=\"Clients\">\n"
       << "<bind address=\"127.0.0.1\" port=\"" << linkPort_ << "\" type=\"servers\">\n"
       << "<connect allow=\"*\" resolvehostnames=\"no\" useident=\"no\" timeout=\"60\" pingfreq=\"120\""
       << " localmax=\"1000\" globalmax=\"1000\" maxchans=\"100\" threshold=\"1000\" commandrate=\"100000\""
       << " fakelag=\"no\" recvq=\"65536\" softsendq=\"1048576\" hardsendq=\"4194304\">\n"
       // Debian's InspIRCd has GnuTLS only. The fingerprint hash must be the one stored on the account.
       << "<module name=\"ssl_gnutls\">\n"
       << "<sslprofile name=\"Clients\" provider=\"gnutls\" certfile=\"" << dir_ << "/server.crt\" keyfile=\"" << dir_
       << "/server.key\" hash=\"sha256\" requestclientcert=\"yes\">\n"
       << "<module name=\"sslinfo\">\n";
  // Anope refuses the link without hidechans (and the modes of the others).
  for (const char* module : {"cap", "ircv3", "ircv3_accounttag", "ircv3_batch", "ircv3_capnotify", "ircv3_chghost",
                             "ircv3_ctctags", "ircv3_echomessage", "ircv3_invitenotify", "ircv3_labeledresponse",
                             "ircv3_msgid", "ircv3_servertime", "monitor", "namesx", "uhnames", "setname",
                             "spanningtree", "services_account", "hidechans", "sasl", "chghost"})
    ircd << "<module name=\"" << module << "\">\n";
  // An operator who may change users' hosts (CHGHOST), for the state tests.
  ircd << "<class name=\"Hosts\" commands=\"CHGHOST\" privs=\"\" usermodes=\"\" chanmodes=\"\">\n"
       << "<type name=\"HostChanger\" classes=\"Hosts\">\n"
       << "<oper name=\"" << operName_ << "\" password=\"" << operPassword_ << "\" host=\"*@*\" type=\"HostChanger\">\n";
  // The server offers "sasl" only while the services it names are linked.
  ircd << "<sasl target=\"services.tavlo.test\">\n"
       << "<link name=\"services.tavlo.test\" ipaddr=\"127.0.0.1\" port=\"" << linkPort_
       << "\" allowmask=\"127.0.0.0/8\" sendpass=\"linkpass\" recvpass=\"linkpass\">\n"
       << "<uline server=\"services.tavlo.test\" silent=\"yes\">\n";
  WriteTextFile(dir_ + "/inspircd.conf", ircd.str());
  WriteTextFile(dir_ + "/motd", "Tavlo SASL test server\n");

  // The casemapping must be the server's, or the link is refused.
  std::ostringstream anope;
  anope << "uplink { host = \"127.0.0.1\"; ipv6 = no; ssl = no; port = " << linkPort_ << "; password = \"linkpass\" }\n"
        << "serverinfo { name = \"services.tavlo.test\"; description = \"Services\"; pid = \"" << dir_
        << "/anope.pid\"; motd = \"" << dir_ << "/anope/motd\" }\n"
        << "module { name = \"inspircd3\"; use_server_side_mlock = yes; use_server_side_topiclock = yes }\n"
        << "networkinfo { networkname = \"TavloTest\"; nicklen = 30; userlen = 10; hostlen = 64; chanlen = 60; "
           "modelistsize = 100; vhost_chars = \"abcdefghijklmnopqrstuvwxyz0123456789.-\"; allow_undotted_vhosts = "
           "false; disallow_start_or_end = \".-\" }\n"
        << "options { casemap = \"rfc1459\"; strictpasswords = no; badpasslimit = 1000; badpasstimeout = 1h; "
           "updatetimeout = 2s; expiretimeout = 30m; readtimeout = 5s; warningtimeout = 4h; timeoutcheck = 1s; "
           "retrywait = 1s; hideprivilegedcommands = yes }\n"
        << "log { target = \"services.log\"; admin = \"*\"; override = \"*\"; commands = \"*\"; servers = \"*\"; "
           "users = \"*\"; other = \"*\"; rawio = no; debug = no }\n"
        << "mail { usemail = no }\n"
        << "service { nick = \"NickServ\"; user = \"services\"; host = \"services.tavlo.test\"; gecos = \"Nickname "
           "Service\" }\n"
        << "module { name = \"nickserv\"; client = \"NickServ\"; forceemail = no; defaults = \"hide_email hide_mask\"; "
           "regdelay = 0s; expire = 0; secureadmins = yes; modeonid = yes; killquick = 20s; kill = 60s; "
           "enforceruser = \"enforcer\"; enforcerhost = \"services.tavlo.test\"; releasetimeout = 1m; "
           "guestnickprefix = \"Guest\"; nonicknameownership = yes; passlen = 64 }\n"
        << "module { name = \"ns_identify\"; maxlogins = 100 }\n"
        << "command { service = \"NickServ\"; name = \"IDENTIFY\"; command = \"nickserv/identify\"; }\n"
        << "module { name = \"ns_logout\" }\n"
        << "command { service = \"NickServ\"; name = \"LOGOUT\"; command = \"nickserv/logout\"; }\n"
        << "module { name = \"ns_cert\"; max = 5 }\n"
        << "module { name = \"m_sasl\" }\n"
        << "module { name = \"db_flatfile\"; database = \"anope.db\"; keepbackups = 1; fork = no; nobackupokay = yes }\n"
        << "module { name = \"enc_none\" }\n";
  WriteTextFile(dir_ + "/anope/services.conf", anope.str());
  WriteTextFile(dir_ + "/anope/motd", "");
  // The account is written into the database before the start, as enc_none
  // keeps it ("plain:" and the password in base64), with the certificate's
  // fingerprint for EXTERNAL.
  const std::string now = std::to_string(std::time(nullptr));
  WriteTextFile(dir_ + "/db/anope.db", "OBJECT NickCore\nDATA display " + account_ + "\nDATA pass plain:" +
                                           Base64(password_) + "\nDATA email " + account_ +
                                           "@example.com\nDATA cert " + certFingerprint_ +
                                           "\nEND\nOBJECT NickAlias\nDATA nick " + account_ + "\nDATA nc " + account_ +
                                           "\nDATA time_registered " + now + "\nDATA last_seen " + now + "\nEND\n");
}

void SaslServicesServer::StartServices() {
  services_ = std::make_unique<ChildProcess>(
      AsUnprivileged({"anope", "--nofork", "--confdir=" + dir_ + "/anope", "--dbdir=" + dir_ + "/db",
                      "--logdir=" + dir_ + "/logs", "--modulesdir=/usr/lib/anope",
                      "--localedir=/usr/share/anope/locale"}),
      dir_ + "/logs/anope.out");
  WaitForSasl();
}

void SaslServicesServer::WaitForSasl() {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!Offers(port_, "sasl")) {
    if (std::chrono::steady_clock::now() >= deadline || !ircd_->Running() || !services_->Running())
      throw std::runtime_error("the server did not offer sasl within 15 s:\n" + Log());
    std::this_thread::sleep_for(100ms);
  }
}

std::string SaslServicesServer::Log() const {
  return ReadTextFile(dir_ + "/logs/inspircd.out") + "--- anope ---\n" + ReadTextFile(dir_ + "/logs/anope.out") +
         ReadTextFile(dir_ + "/logs/services.log");
}

}  // namespace tavlo::testing
