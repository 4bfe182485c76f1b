// A thousand iRC components in one process on one event loop, all connected
// to one private ngIRCd: every one is welcomed, answers the server's PINGs,
// and is still connected after the server's ping and pong timeouts have both
// passed, which a client that missed a single PING would not be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;
namespace SocketState = tavlo::platform::SocketState;

constexpr int kClients = 1000;
// ngIRCd's smallest PingTimeout, and as short a PongTimeout: a client that
// failed to answer would be gone well within the quiet time below.
constexpr int kPingTimeout = 5;
constexpr int kPongTimeout = 5;
// ngIRCd listens with a backlog of 10. A burst beyond it makes the kernel
// drop SYNs (a retransmission a second later) or, with SYN cookies, reset a
// connection that thought it was established; fewer connects than that in
// flight until each is welcomed keeps the burst inside the backlog.
constexpr int kInFlight = 8;

struct Client : tavlo::IrcEvents {
  std::unique_ptr<tavlo::iRC> irc;
  bool welcomed = false;
  int pings = 0;
  std::string closed;     // the reason, once the connection ended
  std::string lastLusers;  // the "251" reply, when asked

  void RawData(std::string_view line) override {
    const std::size_t space = line.find(' ');
    const std::string_view command = line.substr(space == std::string_view::npos ? 0 : space + 1, 4);
    if (command == "001 ") welcomed = true;
    if (command == "251 ") lastLusers.assign(line);
    if (line.rfind("PING ", 0) == 0) ++pings;
  }
  void ConnectionClosed(std::string_view reason) override { closed.assign(reason.empty() ? "?" : reason); }
};

TEST(ManyConnections, AThousandClientsRegisterAndAnswerEveryPing) {
  if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed (scripts/install-deps.sh)";
  // Ours, and the server's (it inherits the limit): one descriptor per
  // connection on each side, and some to spare.
  const std::uint64_t limit = tavlo::reliability::RaiseOpenFileLimit(kClients + 512);
  ASSERT_GE(limit, static_cast<std::uint64_t>(kClients + 512)) << "the hard limit on open files is too low";

  NgircdOptions options;
  options.pingTimeout = kPingTimeout;
  options.pongTimeout = kPongTimeout;
  NgircdServer server(options);
  AsioEventLoop loop;
  const std::uint64_t residentBefore = tavlo::reliability::ResidentBytes();

  std::vector<std::unique_ptr<Client>> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    auto client = std::make_unique<Client>();
    client->irc = std::make_unique<tavlo::iRC>(loop, client.get());
    char nick[16];
    std::snprintf(nick, sizeof nick, "c%04d", i);
    client->irc->SetNick(nick);
    client->irc->SetEmail(nick);
    client->irc->SetRealName(std::string("Tavlo load client ") + nick);
    clients.push_back(std::move(client));
  }

  const auto started = Clock::now();
  int connected = 0, welcomed = 0, lost = 0;
  const auto count = [&] {
    welcomed = lost = 0;
    for (int i = 0; i < connected; ++i) {
      welcomed += clients[i]->welcomed ? 1 : 0;
      lost += clients[i]->closed.empty() ? 0 : 1;
    }
  };
  const auto deadline = started + 60s;
  while (Clock::now() < deadline) {
    count();
    if (welcomed == kClients || lost > 0) break;
    while (connected < kClients && connected - welcomed < kInFlight)
      clients[connected++]->irc->Connect(server.Host(), std::to_string(server.Port()));
    loop.RunFor(5ms);
  }
  const double registration = std::chrono::duration<double>(Clock::now() - started).count();
  if (lost > 0) {
    std::string reasons;
    for (int i = 0; i < connected; ++i)
      if (!clients[i]->closed.empty()) reasons += clients[i]->irc->Nick() + ": " + clients[i]->closed + "\n";
    FAIL() << lost << " connections ended during registration:\n" << reasons << "server log:\n" << server.Log();
  }
  ASSERT_EQ(welcomed, kClients) << "welcomed by the time limit; server log:\n" << server.Log();
  const std::uint64_t residentAll = tavlo::reliability::ResidentBytes();

  // Quiet connections: the server PINGs each after kPingTimeout seconds of
  // silence and drops it kPongTimeout seconds later without a PONG.
  const auto quietUntil = Clock::now() + std::chrono::seconds(kPingTimeout + kPongTimeout + 3);
  RunUntil(
      loop,
      [&] {
        for (const auto& client : clients)
          if (!client->closed.empty()) return true;
        return false;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - Clock::now()));

  int stillConnected = 0, withoutPing = 0, pings = 0;
  std::string firstLoss;
  for (const auto& client : clients) {
    stillConnected += client->irc->ServerSocket().State() == SocketState::Connected ? 1 : 0;
    withoutPing += client->pings == 0 ? 1 : 0;
    pings += client->pings;
    if (firstLoss.empty() && !client->closed.empty()) firstLoss = client->irc->Nick() + ": " + client->closed;
  }
  EXPECT_EQ(stillConnected, kClients) << firstLoss;
  EXPECT_EQ(withoutPing, 0) << "clients the server never PINGed, so their PONG was not tested";

  // The server agrees that all of them are still there.
  Client& first = *clients.front();
  first.lastLusers.clear();  // the one from its own welcome
  first.irc->SendRaw("LUSERS");
  EXPECT_TRUE(RunUntil(loop, [&] { return !first.lastLusers.empty(); }, 10s));
  EXPECT_NE(first.lastLusers.find("There are " + std::to_string(kClients) + " users"), std::string::npos)
      << first.lastLusers;

  const double total = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("[ figures  ] %d clients welcomed in %.2f s (%.0f/s); %d PINGs answered; still connected after "
              "%d s quiet: %d; resident %.1f KiB per client; whole test %.1f s\n",
              kClients, registration, kClients / registration, pings, kPingTimeout + kPongTimeout + 3,
              stillConnected, static_cast<double>(residentAll - residentBefore) / 1024.0 / kClients, total);

  for (auto& client : clients) client->irc->Disconnect();
}

}  // namespace
