// State tracking against real servers on 127.0.0.1: a crowd of python3-irc
// users joins, parts, changes nicks and modes, goes away and logs in, and at
// the end what the component tracked equals what WHO and NAMES say (InspIRCd
// with its IRCv3 modules and Anope accounts; ngIRCd); and a real netsplit of
// two linked ngIRCd servers takes the leaf's users out and brings them back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "raw_irc_client.hpp"
#include "sasl_services_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::ChildProcess;
using tavlo::testing::NgircdLink;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RawIrcClient;
using tavlo::testing::RunUntil;
using tavlo::testing::SaslServicesServer;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
const std::string kCrowdScript = TAVLO_SOURCE_DIR "/tests/peers/state_crowd.py";

bool PythonIrc() {
  if (::access(kPython, X_OK) != 0) return false;
  ChildProcess probe({kPython, "-c", "import irc.client"});
  return probe.Wait(20s) == 0;
}

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-state-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Our component on the real event loop, with tracking on.
struct Tracker : tavlo::IrcEvents {
  AsioEventLoop loop;
  tavlo::iRC irc{loop, this};
  bool registered = false;
  std::vector<std::string> drift;
  std::vector<std::string> watched;
  int namesLists = 0;

  void Registered(std::string_view, std::string_view) override { registered = true; }
  void NAMES(std::string_view, std::string_view) override { ++namesLists; }
  void UserOnline(std::string_view nick, std::string_view) override { watched.push_back("+" + std::string(nick)); }
  void UserOffline(std::string_view nick) override { watched.push_back("-" + std::string(nick)); }
  void StateDrift(std::string_view channel, std::string_view added, std::string_view removed,
                  std::string_view changed) override {
    drift.push_back(std::string(channel) + " +" + std::string(added) + " -" + std::string(removed) + " ~" +
                    std::string(changed));
  }

  explicit Tracker(std::uint16_t port, const std::string& nick = "tracker", std::vector<std::string> monitor = {}) {
    irc.SetNick(nick);
    irc.SetMonitor(std::move(monitor));
    irc.SetEmail("tr");
    irc.SetRealName("Tracking Tester");
    irc.SetStateTracking(true);
    irc.Connect("127.0.0.1", std::to_string(port));
    if (!Run([&] { return registered; }, 15s)) throw std::runtime_error("the tracker was not welcomed");
  }
  bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return RunUntil(loop, done, timeout);
  }
  bool InChannel(const std::string& channel, const std::string& nick) {
    const auto view = irc.State().Channel(channel);
    return view && view->MemberPrefixes(nick).has_value();
  }
};

// One line per member: "nick prefixes user@host away realname account", in
// nick order; the fields a server cannot tell are left out on both sides.
struct Compared {
  bool realNames = true, away = true, accounts = true;
};

std::string Line(std::string_view nick, std::string_view prefixes, std::string_view user, std::string_view host,
                 bool away, std::string_view realName, std::string_view account, const Compared& what) {
  std::string line = std::string(nick) + " [" + std::string(prefixes) + "] " + std::string(user) + "@" +
                     std::string(host);
  if (what.away) line += away ? " away" : " here";
  if (what.realNames) line += " \"" + std::string(realName) + "\"";
  if (what.accounts) line += " account=" + std::string(account);
  return line;
}

std::string Tracked(const tavlo::iRC& irc, const std::string& channel, const Compared& what) {
  std::map<std::string, std::string> lines;
  const auto view = irc.State().Channel(channel);
  if (!view) return "not in " + channel;
  view->ForEachMember([&](const tavlo::UserView& user, std::string_view prefixes) {
    lines[std::string(user.Nick())] = Line(user.Nick(), prefixes, user.User(), user.Host(), user.Away(),
                                           user.RealName(), user.Account(), what);
  });
  std::string out;
  for (const auto& [nick, line] : lines) out += line + "\n";
  return out;
}

// Words of a server line after the command's target, the final one whole.
std::vector<std::string> Params(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = line.front() == ':' ? line.find(' ') + 1 : 0;
  while (at < line.size()) {
    if (line[at] == ':') {
      words.push_back(line.substr(at + 1));
      break;
    }
    const std::size_t space = line.find(' ', at);
    words.push_back(line.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return words;
}

// What a separate user, asking NAMES (multi-prefix) and WHO (WHOX where the
// server has it), is told about the channel's members.
std::string Told(RawIrcClient& observer, const std::string& channel, bool whox, const Compared& what) {
  std::map<std::string, std::string> prefixes;
  observer.Send("NAMES " + channel);
  for (;;) {
    const auto line = observer.WaitForLine([](std::string_view l) {
      return l.find(" 353 ") != std::string_view::npos || l.find(" 366 ") != std::string_view::npos;
    }, 10s);
    if (!line) return "no NAMES answer";
    const auto p = Params(*line);
    if (p[0] == "366") break;
    std::istringstream names(p.back());
    for (std::string name; names >> name;) {
      const std::size_t nick = name.find_first_not_of("~&@%+");
      prefixes[name.substr(nick)] = name.substr(0, nick);
    }
  }
  std::map<std::string, std::string> lines;
  observer.Send(whox ? "WHO " + channel + " %tuhnfar,77" : "WHO " + channel);
  for (;;) {
    const auto line = observer.WaitForLine([](std::string_view l) {
      return l.find(" 352 ") != std::string_view::npos || l.find(" 354 ") != std::string_view::npos ||
             l.find(" 315 ") != std::string_view::npos;
    }, 10s);
    if (!line) return "no WHO answer";
    const auto p = Params(*line);
    if (p[0] == "315") break;
    if (p[0] == "352") {
      // 352 me #chan user host server nick flags :hops real name
      const std::string& real = p[8];
      lines[p[6]] = Line(p[6], prefixes[p[6]], p[3], p[4], p[7][0] == 'G', real.substr(real.find(' ') + 1), "",
                         what);
    } else {
      // 354 me 77 user host nick flags account :real name
      lines[p[5]] = Line(p[5], prefixes[p[5]], p[3], p[4], p[6][0] == 'G', p[8], p[7] == "0" ? "" : p[7], what);
    }
  }
  std::string out;
  for (const auto& [nick, line] : lines) out += line + "\n";
  return out;
}

// The crowd: started, waited for until it is in the channel, then (once the
// tracker has joined after it) left to run its steps.
struct Crowd {
  Folder folder;
  std::unique_ptr<ChildProcess> process;
  Crowd(std::uint16_t port, const std::string& channel, std::vector<std::string> more) {
    std::vector<std::string> argv{kPython, kCrowdScript, "--port", std::to_string(port), "--channel", channel,
                                  "--done", (folder.Path() / "done").string(), "--ready",
                                  (folder.Path() / "ready").string(), "--wait-for", "tracker"};
    argv.insert(argv.end(), more.begin(), more.end());
    process = std::make_unique<ChildProcess>(argv, (folder.Path() / "crowd.log").string());
  }
  bool Has(const char* file) const { return fs::exists(folder.Path() / file); }
  std::string Log() const { return ReadText(folder.Path() / "crowd.log"); }
};

void CrowdAgreesWithTheServer(std::uint16_t port, std::vector<std::string> crowdArgs, bool whox,
                              const Compared& what, const std::function<std::string()>& serverLog = {},
                              bool monitor = false) {
  const std::string channel = "#crowd";
  Crowd crowd(port, channel, std::move(crowdArgs));
  Tracker tracker(port, "tracker", monitor ? std::vector<std::string>{"crowd0", "nobody-here"} : std::vector<std::string>{});
  ASSERT_TRUE(tracker.Run([&] { return crowd.Has("ready") || !crowd.process->Running(); }, 60s)) << crowd.Log();
  ASSERT_TRUE(crowd.Has("ready")) << crowd.Log();
  tracker.irc.SendRaw("JOIN " + channel);
  ASSERT_TRUE(tracker.Run([&] { return crowd.Has("done") || !crowd.process->Running(); }, 120s)) << crowd.Log();
  ASSERT_TRUE(crowd.Has("done")) << crowd.Log();

  RawIrcClient observer(port);
  observer.Send("CAP REQ :multi-prefix");
  observer.Send("CAP END");
  ASSERT_TRUE(observer.Register("observer", 10s));
  observer.Send("JOIN " + channel);
  // Once our component has the observer's JOIN, it has every line before it.
  ASSERT_TRUE(tracker.Run([&] { return tracker.InChannel(channel, "observer"); }, 15s));
  ASSERT_TRUE(observer.WaitFor(" 366 ", 10s));
  const std::string told = Told(observer, channel, whox, what);
  tracker.Run([] { return false; }, 200ms);  // the observer's own lines, if any, reach us too
  EXPECT_EQ(Tracked(tracker.irc, channel, what), told) << crowd.Log();
  EXPECT_GT(tracker.irc.State().Channel(channel)->MemberCount(), 5u) << (serverLog ? serverLog() : "");
  if (what.accounts) {
    EXPECT_NE(told.find("account=botacct"), std::string::npos) << told;
  }
  EXPECT_TRUE(tracker.drift.empty()) << tracker.drift.front();
  // Every user the state holds shares the channel with us.
  EXPECT_EQ(tracker.irc.State().UserCount(), tracker.irc.State().Channel(channel)->MemberCount());

  // The drift check's lists agree with what was tracked: nothing to mend.
  const int before = tracker.namesLists;
  tracker.irc.SetDriftCheck(300ms);
  EXPECT_TRUE(tracker.Run([&] { return tracker.namesLists >= before + 2; }, 15s));
  EXPECT_TRUE(tracker.drift.empty()) << tracker.drift.front();
  if (monitor) {
    // crowd0 never left; nobody-here never came.
    EXPECT_NE(std::find(tracker.watched.begin(), tracker.watched.end(), "+crowd0"), tracker.watched.end());
    EXPECT_NE(std::find(tracker.watched.begin(), tracker.watched.end(), "-nobody-here"), tracker.watched.end());
  }
}

TEST(StatePeers, AnInspircdCrowdWithAccountsEndsAsWhoAndNamesSayIt) {
  if (!SaslServicesServer::Available() || !PythonIrc()) GTEST_SKIP() << "needs inspircd, anope and python3-irc";
  SaslServicesServer server;
  CrowdAgreesWithTheServer(server.Port(),
                           {"--users", "12", "--steps", "160", "--seed", "7", "--login",
                            server.Account() + ":" + server.Password(), "--oper",
                            server.OperName() + ":" + server.OperPassword()},
                           true, Compared{}, [&] { return server.Log(); }, true);
}

TEST(StatePeers, AnNgircdCrowdEndsAsWhoAndNamesSayIt) {
  if (!NgircdServer::Available() || !PythonIrc()) GTEST_SKIP() << "needs ngircd and python3-irc";
  NgircdServer server;
  // ngIRCd offers none of extended-join, away-notify and account-notify: the
  // real names and away states of users who came after our WHO are not told.
  CrowdAgreesWithTheServer(server.Port(), {"--users", "12", "--steps", "160", "--seed", "3"}, false,
                           Compared{false, false, false});
}

TEST(StatePeers, ANetsplitTakesTheLeafsUsersOutAndTheRelinkBringsThemBack) {
  if (!NgircdServer::Available()) GTEST_SKIP() << "needs ngircd";
  NgircdOptions hubOptions;
  hubOptions.name = "hub.tavlo.test";
  hubOptions.links = {NgircdLink{"leaf.tavlo.test", 0}};
  hubOptions.operName = "splitter";
  hubOptions.operPassword = "split-pass";
  NgircdServer hub(hubOptions);
  NgircdOptions leafOptions;
  leafOptions.name = "leaf.tavlo.test";
  leafOptions.links = {NgircdLink{"hub.tavlo.test", hub.Port()}};
  auto leaf = std::make_unique<NgircdServer>(leafOptions);

  const std::string channel = "#split";
  Tracker tracker(hub.Port());
  tracker.irc.SendRaw("JOIN " + channel);
  ASSERT_TRUE(tracker.Run([&] { return tracker.InChannel(channel, "tracker"); }, 10s));
  RawIrcClient local(hub.Port());
  ASSERT_TRUE(local.Register("local", 10s));
  local.Send("JOIN " + channel);

  // The leaf's users: joined once the link is up (they see the hub's users).
  std::vector<std::unique_ptr<RawIrcClient>> far;
  for (int i = 0; i < 4; ++i) {
    far.push_back(std::make_unique<RawIrcClient>(leaf->Port()));
    ASSERT_TRUE(far.back()->Register("far" + std::to_string(i), 10s));
  }
  const auto allHere = [&] {
    for (int i = 0; i < 4; ++i)
      if (!tracker.InChannel(channel, "far" + std::to_string(i))) return false;
    return tracker.InChannel(channel, "local");
  };
  for (int attempt = 0; attempt < 30 && !allHere(); ++attempt) {
    for (auto& user : far) user->Send("JOIN " + channel);
    tracker.Run(allHere, 1s);
  }
  ASSERT_TRUE(allHere()) << hub.Log() << leaf->Log();
  EXPECT_EQ(tracker.irc.State().UserCount(), 6u);

  // The split, as an operator orders it: the leaf's users quit here, and
  // when the leaf links again (it retries every 5 s) they are back.
  local.Send("OPER splitter split-pass");
  ASSERT_TRUE(local.WaitFor(" 381 ", 10s));
  local.Send("SQUIT leaf.tavlo.test :netsplit test");
  ASSERT_TRUE(tracker.Run([&] { return tracker.irc.State().UserCount() == 2; }, 15s))
      << Tracked(tracker.irc, channel, Compared{false, false, false});
  EXPECT_EQ(tracker.irc.State().Channel(channel)->MemberCount(), 2u);
  ASSERT_TRUE(tracker.Run(allHere, 30s)) << Tracked(tracker.irc, channel, Compared{false, false, false});
  EXPECT_EQ(tracker.irc.State().UserCount(), 6u);

  // The leaf stops: its users are gone for good.
  leaf.reset();
  ASSERT_TRUE(tracker.Run([&] { return tracker.irc.State().UserCount() == 2; }, 15s))
      << Tracked(tracker.irc, channel, Compared{false, false, false});
  EXPECT_FALSE(tracker.irc.State().User("far0"));
  EXPECT_TRUE(tracker.drift.empty());
}

}  // namespace
