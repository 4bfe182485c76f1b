#pragma once
// A SOCKS5 or HTTP CONNECT proxy of the tests' own on 127.0.0.1 (a free
// port), on a thread of its own: it reads each message of a client as its
// protocol frames it, records what it read, and answers with the script's
// next answer, byte for byte as written. When the answers run out it ends
// the way the script says: relays the tunnel to 127.0.0.1 at the port the
// client asked for (copying both ways until either side ends), closes, or
// goes silent with the connection open. Every client connection runs the
// same script.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::testing {

struct ProxyScript {
  enum class Protocol { Socks5, Http };
  enum class Ending { Relay, Close, Silence };
  Protocol protocol = Protocol::Socks5;
  // SOCKS5: to the greeting, to the login (read only when the greeting's
  // answer chose method 2), to the connect request. HTTP: to the request
  // header.
  std::vector<std::string> answers;
  Ending ending = Ending::Relay;

  // A proxy that opens every tunnel: SOCKS5 asking for a login or not.
  static ProxyScript Socks5(bool login = false);
  static ProxyScript Http();
  // SOCKS5's answer to a connect request: version, `reply`, the bound address 0.0.0.0:0.
  static std::string Socks5Reply(unsigned char reply);
};

// What the proxy read from one client.
struct ProxyVisit {
  std::vector<unsigned char> methods;  // SOCKS5 greeting
  std::string user, password;          // SOCKS5 login
  unsigned char addressType = 0;       // SOCKS5 connect: 1, 3 or 4
  std::string host;                    // SOCKS5: the name, or the address as text
  std::uint16_t port = 0;              // SOCKS5 connect
  std::string request;                 // HTTP: the request header, as sent
};

class ScriptedProxy {
 public:
  explicit ScriptedProxy(ProxyScript script);
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  std::uint16_t Port() const { return port_; }
  // The clients served so far (one who is still being served included).
  std::vector<ProxyVisit> Visits() const;

 private:
  void Serve();
  void ServeClient(int client);
  bool Socks5Exchange(int client, ProxyVisit& visit, std::size_t& answer);
  bool HttpExchange(int client, ProxyVisit& visit);
  void Relay(int client, std::uint16_t port);
  void Record(const ProxyVisit& visit);

  ProxyScript script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ProxyVisit> visits_;
  std::thread thread_;
};

}  // namespace tavlo::testing
