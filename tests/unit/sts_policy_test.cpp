// Strict Transport Security (IRCv3 sts) on the testing kit: a plain server
// on 6667 and a TLS one on 6697 for the same host, the wall clock moving
// with the virtual one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "client/sts_policies.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::StsHostPolicy;
using tavlo::testing::EventRecorder;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;

ServerScript Offering(std::string sts) {
  ServerScript script;
  script.capabilities = {"multi-prefix", std::move(sts)};
  return script;
}

struct StsSession {
  explicit StsSession(std::string plainOffer = "sts=port=6697", std::string tlsOffer = "sts=duration=300")
      : plain(services, Offering(std::move(plainOffer)), "irc.test", 6667),
        secure(services, Offering(std::move(tlsOffer)), "irc.test", 6697) {
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
    irc.SetStsPolicy(tavlo::StsSettings{});
  }
  tavlo::testing::FakeSocket& Socket() { return services.Socket(0); }
  std::vector<std::string> Json(std::string_view event) const { return ToJsonLines(recorder.Of(event)); }
  bool Requested(std::string_view name) const {
    for (const ScriptedServer* server : {&plain, &secure})
      for (const std::string& line : server->Sent())
        if (line.starts_with("CAP REQ") && line.find(name) != std::string::npos) return true;
    return false;
  }

  FakeServices services;
  ScriptedServer plain;
  ScriptedServer secure;
  EventRecorder recorder{"RawData", "MOTD"};
  tavlo::iRC irc{services, &recorder};
};

std::chrono::system_clock::time_point InAnHour() { return std::chrono::system_clock::now() + 1h; }

// What a plain connection does with each offer: go over to TLS on the
// offered port at once, or register where it is as if nothing was offered.
TEST(Sts, PlainOffersUpgradeOnlyWithAReadablePort) {
  struct Row {
    const char* offer;
    int upgradeTo;  // 0: stays on the plain connection
  };
  const Row rows[] = {
      {"sts=port=6697", 6697},
      {"sts=port=6697,duration=300", 6697},  // the duration counts for nothing over plain text
      {"sts=duration=300,port=6697,preload,future=1", 6697},
      {"sts=port=6698", 6698},
      {"sts=duration=300", 0},
      {"sts", 0},
      {"sts=", 0},
      {"sts=port=", 0},
      {"sts=port", 0},
      {"sts=port=0", 0},
      {"sts=port=65536", 0},
      {"sts=port=99999999999999999999999", 0},
      {"sts=port=-6697", 0},
      {"sts=port=+6697", 0},
      {"sts=port=abc", 0},
      {"sts=port=6697,port=7000", 0},  // a key given twice: no policy at all
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offer);
    StsSession session(row.offer);
    ScriptedServer other(session.services, Offering("sts=duration=60"), "irc.test", 6698);
    session.irc.Connect("irc.test", "6667");
    session.services.RunQueued();
    session.services.Advance(2s);
    EXPECT_FALSE(session.Requested("sts"));
    if (row.upgradeTo == 0) {
      EXPECT_TRUE(session.plain.Registered());
      EXPECT_FALSE(session.Socket().Tls());
      EXPECT_TRUE(session.recorder.Of("StsUpgrade").empty());
      continue;
    }
    EXPECT_FALSE(session.plain.IsConnected());
    EXPECT_FALSE(session.plain.Registered());
    // Nothing of registration but CAP LS and NICK/USER went over plain text: no CAP END, no REQ.
    for (const std::string& line : session.plain.Sent()) EXPECT_FALSE(line.starts_with("CAP END")) << line;
    EXPECT_TRUE(session.Socket().Tls());
    EXPECT_EQ(session.Socket().RemotePort(), row.upgradeTo);
    EXPECT_EQ(session.Json("StsUpgrade"),
              (std::vector<std::string>{R"({"event":"StsUpgrade","Host":"irc.test","Port":)" +
                                        std::to_string(row.upgradeTo) + R"(,"Reason":"offered"})"}));
    const ScriptedServer& reached = row.upgradeTo == 6697 ? session.secure : other;
    EXPECT_TRUE(reached.Registered());
    // One ConnectionClosed would be a loss; the upgrade is not one.
    EXPECT_TRUE(session.recorder.Of("ConnectionClosed").empty());
  }
}

// Over TLS the duration stores, refreshes or removes the host's policy with
// the port we are on; the port of the offer counts for nothing there.
TEST(Sts, TlsOffersStoreRefreshOrRemoveThePolicy) {
  struct Row {
    const char* offer;
    bool preloaded;  // a policy for the host was stored before
    long long expectDuration;  // -1: no policy afterwards; 0 with preloaded: left as it was
    const char* event;  // the StsPolicy record, or "" for none
  };
  const Row rows[] = {
      {"sts=duration=300", false, 300, R"({"event":"StsPolicy","Host":"irc.test","Port":6697,"Duration":300})"},
      {"sts=port=7000,duration=300", false, 300, R"({"event":"StsPolicy","Host":"irc.test","Port":6697,"Duration":300})"},
      {"sts=duration=300", true, 300, R"({"event":"StsPolicy","Host":"irc.test","Port":6697,"Duration":300})"},
      {"sts=duration=0", true, -1, R"({"event":"StsPolicy","Host":"irc.test","Port":6697,"Duration":0})"},
      // Longer than StsSettings' maxDuration (366 days): taken as that.
      {"sts=duration=999999999999", false, 366 * 86400,
       R"({"event":"StsPolicy","Host":"irc.test","Port":6697,"Duration":31622400})"},
      {"sts=duration=99999999999999999999999", true, 0, ""},
      {"sts=duration=abc", true, 0, ""},
      {"sts=duration=", false, -1, ""},
      {"sts=port=7000", false, -1, ""},
      {"sts=duration=300,duration=0", true, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offer);
    const auto before = std::chrono::system_clock::now();
    StsSession session("sts=port=6697", row.offer);
    const auto preloadExpiry = InAnHour();
    if (row.preloaded) session.irc.SetStsPolicies({StsHostPolicy{"irc.test", 6697, preloadExpiry, 3600s}});
    session.irc.Connect("irc.test", "+6697");
    ASSERT_TRUE(session.secure.WaitForRegistration(5s));
    EXPECT_EQ(session.plain.Connections(), 0u);
    EXPECT_EQ(session.secure.Connections(), 1u);
    EXPECT_EQ(session.Json("StsPolicy"), row.event[0] ? std::vector<std::string>{row.event} : std::vector<std::string>{});
    const std::vector<StsHostPolicy> known = session.irc.StsPolicies();
    if (row.expectDuration < 0) {
      EXPECT_TRUE(known.empty());
      continue;
    }
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].host, "irc.test");
    EXPECT_EQ(known[0].port, 6697);
    if (row.expectDuration == 0) {
      EXPECT_EQ(known[0].expires, preloadExpiry);
      continue;
    }
    EXPECT_EQ(known[0].duration, std::chrono::seconds(row.expectDuration));
    EXPECT_GE(known[0].expires, before + std::chrono::seconds(row.expectDuration));
    EXPECT_LE(known[0].expires, std::chrono::system_clock::now() + std::chrono::seconds(row.expectDuration) + 10s);
  }
}

// Only a server whose certificate checked out sets policies: over a TLS
// connection that did not verify (the host turned verification off) an
// offer stores, refreshes and removes nothing, raises no StsPolicy, and the
// connection's end does not extend a stored policy. A pinned certificate
// counts as verified (the Asio adapter's part, tested against InspIRCd).
TEST(Sts, OnlyAVerifiedCertificateSetsAPolicy) {
  struct Row {
    const char* name;
    bool verified;
    const char* plainOffer;  // the plain port's; Connect goes there when it offers a port
    const char* tlsOffer;
    bool preloaded;
    long long expectDuration;  // -1: no policy afterwards; 0 with preloaded: left as it was
  };
  const Row rows[] = {
      {"verified: stored", true, "multi-prefix", "sts=duration=300", false, 300},
      {"verified: removed", true, "multi-prefix", "sts=duration=0", true, -1},
      {"verified, after the plain offer's upgrade: stored", true, "sts=port=6697", "sts=duration=300", false, 300},
      {"unverified: not stored", false, "multi-prefix", "sts=duration=300", false, -1},
      {"unverified: not refreshed", false, "multi-prefix", "sts=duration=300", true, 0},
      {"unverified: not removed", false, "multi-prefix", "sts=duration=0", true, 0},
      {"unverified, after the plain offer's upgrade: not stored", false, "sts=port=6697", "sts=duration=300", false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StsSession session(row.plainOffer, row.tlsOffer);
    session.Socket().tlsVerified = row.verified;
    const auto preloadExpiry = InAnHour();
    if (row.preloaded) session.irc.SetStsPolicies({StsHostPolicy{"irc.test", 6697, preloadExpiry, 3600s}});
    const bool viaPlain = std::string_view(row.plainOffer).starts_with("sts");
    session.irc.Connect("irc.test", viaPlain ? "6667" : "+6697");
    ASSERT_TRUE(session.secure.WaitForRegistration(5s));
    EXPECT_EQ(session.Socket().TlsVerified(), row.verified);
    EXPECT_EQ(session.recorder.Of("StsPolicy").size(), row.verified ? 1u : 0u);
    EXPECT_EQ(session.recorder.Of("StsUpgrade").size(), viaPlain ? 1u : 0u) << "the upgrade needs no certificate";
    const std::vector<StsHostPolicy> known = session.irc.StsPolicies();
    if (row.expectDuration < 0) {
      EXPECT_TRUE(known.empty());
      continue;
    }
    ASSERT_EQ(known.size(), 1u);
    if (row.expectDuration == 0) {
      EXPECT_EQ(known[0].expires, preloadExpiry);
      // Two hours on that connection, then its end: an unverified one extends nothing.
      session.services.Advance(2h);
      session.secure.CloseConnection();
      session.services.RunQueued();
      EXPECT_TRUE(session.irc.StsPolicies().empty());
      continue;
    }
    EXPECT_EQ(known[0].duration, std::chrono::seconds(row.expectDuration));
  }
}

// A server may announce sts later (cap-notify): over plain text we leave at
// once, over TLS the policy is stored.
TEST(Sts, CapNewOffersCountAsTheListDoes) {
  {
    StsSession session("multi-prefix");
    session.irc.Connect("irc.test", "6667");
    ASSERT_TRUE(session.plain.WaitForRegistration(5s));
    session.plain.SayAsServer("CAP bot NEW :sts=port=6697");
    session.services.Advance(2s);
    EXPECT_FALSE(session.plain.IsConnected());
    EXPECT_TRUE(session.secure.Registered());
    EXPECT_TRUE(session.Socket().Tls());
    EXPECT_FALSE(session.Requested("sts"));
  }
  {
    StsSession session("sts=port=6697", "multi-prefix");
    session.irc.Connect("irc.test", "+6697");
    ASSERT_TRUE(session.secure.WaitForRegistration(5s));
    EXPECT_TRUE(session.irc.StsPolicies().empty());
    session.secure.SayAsServer("CAP bot NEW :sts=duration=120");
    session.services.RunQueued();
    ASSERT_EQ(session.irc.StsPolicies().size(), 1u);
    EXPECT_EQ(session.irc.StsPolicies()[0].duration, 120s);
    EXPECT_TRUE(session.secure.IsConnected());
    EXPECT_FALSE(session.Requested("sts"));
  }
}

// The policy learned over TLS sends the next plain Connect (a later run that
// loaded it included) to the TLS port; it lasts its duration from the end
// of the last TLS connection, and once it lapses plain text is allowed again.
TEST(Sts, AStoredPolicyForcesTlsUntilItLapses) {
  StsSession session("multi-prefix", "sts=duration=60");
  session.irc.Connect("irc.test", "+6697");
  ASSERT_TRUE(session.secure.WaitForRegistration(5s));
  session.services.Advance(50s);
  session.irc.Disconnect();  // the 60 s start again from here
  const std::vector<StsHostPolicy> saved = session.irc.StsPolicies();
  ASSERT_EQ(saved.size(), 1u);

  // A later run: a component of its own that loaded what the first one saved.
  StsSession later("multi-prefix", "multi-prefix");
  later.irc.SetStsPolicies(saved);
  later.services.Advance(30s);
  later.irc.Connect("irc.test", "6667");
  EXPECT_TRUE(later.secure.WaitForRegistration(5s));
  EXPECT_EQ(later.plain.Connections(), 0u);
  EXPECT_TRUE(later.Socket().Tls());
  EXPECT_EQ(later.Socket().RemotePort(), 6697);
  EXPECT_EQ(later.Json("StsUpgrade"),
            (std::vector<std::string>{R"({"event":"StsUpgrade","Host":"irc.test","Port":6697,"Reason":"stored"})"}));

  // The first component: 59 s after the disconnect the policy holds, after 61 s it has lapsed.
  session.services.Advance(59s);
  EXPECT_EQ(session.irc.StsPolicies().size(), 1u);
  session.services.Advance(2s);
  EXPECT_TRUE(session.irc.StsPolicies().empty());
  session.secure.Script().capabilities = {"multi-prefix"};
  session.irc.Connect("irc.test", "6667");
  EXPECT_TRUE(session.plain.WaitForRegistration(5s));
  EXPECT_FALSE(session.Socket().Tls());
}

// A policy holds for as long as a TLS connection to its host is up, however
// long past its duration that is, and for its duration after that.
TEST(Sts, ALongTlsConnectionKeepsThePolicyForItsDurationAfterwards) {
  StsSession session("multi-prefix", "sts=duration=60");
  session.irc.Connect("irc.test", "+6697");
  ASSERT_TRUE(session.secure.WaitForRegistration(5s));
  session.services.Advance(10min);
  EXPECT_TRUE(session.irc.StsPolicies().empty()) << "60 s after the offer, while still connected";
  session.secure.CloseConnection();
  session.services.RunQueued();
  const std::vector<StsHostPolicy> known = session.irc.StsPolicies();
  ASSERT_EQ(known.size(), 1u) << "the end of the connection starts the 60 s";
  session.services.Advance(59s);
  EXPECT_EQ(session.irc.StsPolicies().size(), 1u);
  session.services.Advance(2s);
  EXPECT_TRUE(session.irc.StsPolicies().empty());
}

// A TLS connection the offer sent us to that fails (a certificate that does
// not verify) is never replaced by plain text: not by the reconnect policy,
// not by the host's next Connect.
TEST(Sts, AFailedUpgradeNeverFallsBackToPlainText) {
  FakeServices services;
  ScriptedServer plain(services, Offering("sts=port=6697"), "irc.test", 6667);
  EventRecorder recorder{"RawData", "MOTD"};
  tavlo::iRC irc(services, &recorder);
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo test");
  irc.SetStsPolicy(tavlo::StsSettings{});
  tavlo::ReconnectPolicy reconnect;
  reconnect.jitter = 0;
  irc.SetReconnectPolicy(reconnect);
  irc.Connect("irc.test", "6667");
  services.RunQueued();
  auto& socket = services.Socket(0);
  ASSERT_TRUE(socket.Tls());
  ASSERT_EQ(socket.RemotePort(), 6697);
  for (int attempt = 0; attempt < 3; ++attempt) {
    socket.Fail(1, "certificate verify failed");
    services.Advance(10s);
    EXPECT_TRUE(socket.Tls()) << attempt;
    EXPECT_EQ(socket.RemotePort(), 6697) << attempt;
  }
  EXPECT_EQ(plain.Connections(), 1u);
  EXPECT_EQ(recorder.Of("ConnectionClosed").size(), 3u);
  irc.Connect("irc.test", "6667");
  EXPECT_TRUE(socket.Tls());
  EXPECT_EQ(plain.Connections(), 1u);
  EXPECT_TRUE(irc.StsPolicies().empty()) << "an upgrade over plain text stores no policy";
}

// Off (the default), an offer is a capability like another, never asked for.
TEST(Sts, OffByDefault) {
  StsSession session;
  session.irc.SetStsPolicy(std::nullopt);
  session.irc.SetCapabilities({"multi-prefix", "sts"});
  session.irc.SetStsPolicies({StsHostPolicy{"irc.test", 6697, InAnHour(), 3600s}});
  session.irc.Connect("irc.test", "6667");
  EXPECT_TRUE(session.plain.WaitForRegistration(5s));
  EXPECT_FALSE(session.Socket().Tls());
  EXPECT_FALSE(session.Requested("sts"));
  EXPECT_EQ(session.plain.Acknowledged(), (std::vector<std::string>{"multi-prefix"}));
}

// A host's saved policies are bounded as the server's are; what cannot be
// used is passed by.
TEST(StsPolicyStore, LoadsOnlyUsablePoliciesWithinTheLimits) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point now = Clock::now();
  tavlo::client::StsPolicyStore store;
  tavlo::StsSettings limits;
  limits.maxHosts = 2;
  limits.maxDuration = 1000s;
  store.SetLimits(limits);
  store.Replace({StsHostPolicy{"", 6697, now + 100s, 100s}, StsHostPolicy{"a.test", 0, now + 100s, 100s},
                 StsHostPolicy{"bad host", 6697, now + 100s, 100s}, StsHostPolicy{"old.test", 6697, now - 1s, 100s},
                 StsHostPolicy{"b.test", 6697, now + 200s, 200s}, StsHostPolicy{"c.test", 6697, now + 99999s, 99999s},
                 StsHostPolicy{"d.test", 6697, now + 300s, 300s}},
                now);
  std::vector<StsHostPolicy> kept = store.Valid(now);
  ASSERT_EQ(kept.size(), 2u);
  // b.test lapsed first, so it made room for d.test; c.test is bounded to the longest duration.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.host < b.host; });
  EXPECT_EQ(kept[0].host, "c.test");
  EXPECT_EQ(kept[0].duration, 1000s);
  EXPECT_EQ(kept[0].expires, now + 1000s);
  EXPECT_EQ(kept[1].host, "d.test");
  // Host names are found without regard to case.
  EXPECT_TRUE(store.Find("D.Test", now));
  EXPECT_FALSE(store.Find("d.test", now + 301s));
  store.Learn("e.test", 6697, 10, now);
  EXPECT_EQ(store.Valid(now).size(), 2u);
  EXPECT_FALSE(store.Find("d.test", now)) << "the policy that lapses first goes for a new one";
}

}  // namespace
