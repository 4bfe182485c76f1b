// tavlo-bot's file server, part by part: what a folder offers (and what it
// never does), the listing pages, port ranges, and the send limits and queue.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loop_helpers.hpp"
#include "tavlo/dcc.hpp"
#include "programs/tavlo-bot/chat_cool_downs.hpp"
#include "programs/tavlo-bot/chat_offers.hpp"
#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/file_server.hpp"
#include "programs/tavlo-bot/options.hpp"
#include "programs/tavlo-bot/partial_downloads.hpp"
#include "programs/tavlo-bot/served_files.hpp"
#include "programs/tavlo-bot/served_folder.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::bot::FileServer;
using tavlo::bot::FileServerLimits;
using tavlo::bot::FindServedFile;
using tavlo::bot::ListServedFiles;
namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-serve-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directory(Served());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path Served() const { return root_ / "served"; }
  fs::path Outside() const { return root_; }
  void Write(const fs::path& path, std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }

 private:
  fs::path root_;
};

std::vector<std::string> Names(const std::vector<tavlo::bot::ServedFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

TEST(ServedFiles, OnlyPlainFilesInsideTheFolderAreOffered) {
  Folder folder;
  const fs::path served = folder.Served();
  folder.Write(served / "b file.bin", 2048);
  folder.Write(served / "a.txt", 3);
  folder.Write(served / ".hidden", 1);
  folder.Write(served / "quote\"d", 1);
  folder.Write(served / "ctl\x01name", 1);
  folder.Write(served / "bidi\u202Ename", 1);
  folder.Write(folder.Outside() / "secret.txt", 5);
  fs::create_directory(served / "sub");
  folder.Write(served / "sub" / "deep.txt", 1);
  fs::create_symlink(served / "a.txt", served / "link-in.txt");
  fs::create_symlink(folder.Outside() / "secret.txt", served / "link-out.txt");
  fs::create_symlink("../secret.txt", served / "relative-out.txt");
  fs::create_symlink(served / "missing", served / "dangling");
  fs::create_symlink(served / "sub", served / "link-to-dir");
  ::mkfifo((served / "fifo").c_str(), 0600);

  const auto files = ListServedFiles(served);
  EXPECT_EQ(Names(files), (std::vector<std::string>{"a.txt", "b file.bin", "link-in.txt"}));
  EXPECT_EQ(files[1].size, 2048u);
  EXPECT_EQ(files[2].path, fs::canonical(served / "a.txt"));  // what is opened has no link in it

  for (const char* name : {"a.txt", "b file.bin", "link-in.txt"}) EXPECT_TRUE(FindServedFile(served, name)) << name;
  for (const char* name : {"", ".hidden", "../secret.txt", "sub/deep.txt", "sub", "link-out.txt", "relative-out.txt",
                           "dangling", "link-to-dir", "fifo", "/etc/passwd", "..", ".", "A.TXT", "a.txt/",
                           "quote\"d", "ctl\x01name"})
    EXPECT_FALSE(FindServedFile(served, name)) << name;
  EXPECT_TRUE(ListServedFiles(folder.Outside() / "nowhere").empty());
}

// What a send opens: the name's file, found inside the folder at the
// moment of opening, never blocking, never a file that a link leads out to.
TEST(ServedFiles, OpensOnlyPlainFilesReachedInsideTheFolder) {
  Folder folder;
  const fs::path served = folder.Served();
  folder.Write(served / "a.txt", 3);
  folder.Write(folder.Outside() / "secret.txt", 5);
  fs::create_directory(served / "sub");
  folder.Write(served / "sub" / "deep.txt", 7);
  fs::create_symlink("a.txt", served / "relative-in");
  fs::create_symlink(served / "a.txt", served / "absolute-in");
  fs::create_symlink("sub/deep.txt", served / "into-sub");
  fs::create_symlink(folder.Outside() / "secret.txt", served / "absolute-out");
  fs::create_symlink("../secret.txt", served / "relative-out");
  fs::create_symlink("../served/a.txt", served / "out-and-back");  // passes outside on its way: its target counts
  fs::create_symlink("sub", served / "link-to-dir");
  fs::create_symlink("missing", served / "dangling");
  ::mkfifo((served / "fifo").c_str(), 0600);
  // A hard link is the file itself, wherever its other names are: the operator's choice.
  fs::create_hard_link(folder.Outside() / "secret.txt", served / "hard-link");

  tavlo::bot::ServeFolder serve(served);
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"a.txt", 3},         {"relative-in", 3},    {"absolute-in", 3},     {"into-sub", 7},
      {"out-and-back", 3},  {"hard-link", 5},      {"absolute-out", {}},   {"relative-out", {}},
      {"link-to-dir", {}},  {"dangling", {}},      {"fifo", {}},           {"sub", {}},
      {"sub/deep.txt", {}}, {"../secret.txt", {}}, {".", {}},              {"", {}},
  };
  for (const auto& [name, size] : cases) {
    const auto opened = serve.Open(name);
    ASSERT_EQ(opened.has_value(), size.has_value()) << name;
    if (opened) {
      EXPECT_EQ(opened->Size(), *size) << name;
    }
  }
  EXPECT_FALSE(tavlo::bot::ServeFolder(folder.Outside() / "nowhere").Open("a.txt"));
}

TEST(ServedFiles, AHugeFolderIsListedOnlyToTheCap) {
  Folder folder;
  for (int i = 0; i < 30; ++i) folder.Write(folder.Served() / ("f" + std::to_string(i)), 1);
  EXPECT_EQ(ListServedFiles(folder.Served(), 10).size(), 10u);
  EXPECT_EQ(ListServedFiles(folder.Served()).size(), 30u);
}

TEST(ServedFiles, ListingPages) {
  std::vector<tavlo::bot::ServedFile> files;
  for (int i = 1; i <= 5; ++i) files.push_back({"f" + std::to_string(i), {}, std::uint64_t(i) << 20});
  using Lines = std::vector<std::string>;
  EXPECT_EQ(tavlo::bot::ListingPage(files, 1, 2),
            (Lines{"5 files, page 1 of 3 (!files 2 for more; !get NAME sends one):", "f1 (1.0 MiB) | f2 (2.0 MiB)"}));
  EXPECT_EQ(tavlo::bot::ListingPage(files, 3, 2), (Lines{"5 files, page 3 of 3 (!get NAME sends one):", "f5 (5.0 MiB)"}));
  EXPECT_EQ(tavlo::bot::ListingPage(files, 99, 2), tavlo::bot::ListingPage(files, 3, 2));
  EXPECT_EQ(tavlo::bot::ListingPage(files, 0, 2), tavlo::bot::ListingPage(files, 1, 2));
  EXPECT_EQ(tavlo::bot::ListingPage({}, 1, 10), (Lines{"No files to offer."}));
  // Names go to the next line where the line would pass its length; one too long stands alone.
  EXPECT_EQ(tavlo::bot::ListingPage(files, 1, 5, 30),
            (Lines{"5 files, page 1 of 1 (!get NAME sends one):", "f1 (1.0 MiB) | f2 (2.0 MiB)",
                   "f3 (3.0 MiB) | f4 (4.0 MiB)", "f5 (5.0 MiB)"}));
  const std::vector<tavlo::bot::ServedFile> longName{{std::string(50, 'n'), {}, 1}};
  EXPECT_EQ(tavlo::bot::ListingPage(longName, 1, 5, 30).at(1), std::string(50, 'n') + " (1 B)");
  EXPECT_EQ(tavlo::bot::SizeText(512), "512 B");
  EXPECT_EQ(tavlo::bot::SizeText(1536), "1.5 KiB");
}

TEST(ServedFiles, PortRanges) {
  using Range = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  EXPECT_EQ(tavlo::bot::ParsePortRange("5000-5010"), (Range{{5000, 5010}}));
  EXPECT_EQ(tavlo::bot::ParsePortRange("6000"), (Range{{6000, 6000}}));
  EXPECT_EQ(tavlo::bot::ParsePortRange("1-65535"), (Range{{1, 65535}}));
  for (const char* bad : {"", "-", "5010-5000", "0-10", "1-65536", "+5000-5001", "a-b", "5000-", "5000--5001"})
    EXPECT_FALSE(tavlo::bot::ParsePortRange(bad)) << bad;
}

// The limits and the queue, with real offers on loopback that nobody takes.
class FileServerQueue : public ::testing::Test {
 protected:
  FileServerQueue() {
    folder.Write(folder.Served() / "a", 10);
    folder.Write(folder.Served() / "b", 10);
    limits.totalSends = 2;
    limits.sendsPerUser = 1;
    limits.queueLength = 2;
    limits.queuedPerUser = 1;
    limits.offer.acceptTimeout = 200ms;
    limits.offerAddress = "127.0.0.1";
    hooks.notice = [this](std::string_view nick, std::string_view text) {
      said.push_back(std::string(nick) + " " + std::string(text));
    };
    hooks.ctcp = [this](std::string_view nick, std::string_view text) {
      said.push_back(std::string(nick) + " CTCP " + std::string(text.substr(0, text.find(" 2130706433"))));
    };
    hooks.localAddress = [this] { return localAddress; };
    hooks.replyToken = [this] {
      if (tokens == 0) return false;
      --tokens;
      return true;
    };
    Restart();
  }
  // A server with the current limits.
  void Restart() { server = std::make_unique<FileServer>(loop, *log, folder.Served(), limits, hooks); }
  // The port of the last offer logged.
  std::string OfferPort() const {
    const std::string text = logText.str();
    const std::size_t at = text.rfind("\"Port\":");
    return at == std::string::npos ? std::string() : std::to_string(std::stoul(text.substr(at + 7)));
  }
  void Get(const char* nick, const char* name) { server->Command(nick, "u@127.0.0.1", std::string("!get ") + name); }
  std::vector<std::string> Take() { return std::exchange(said, {}); }
  // A DCC RESUME from `nick` for the offer on `port`, as iRC's DccResume.
  void Resume(const char* nick, const std::string& port, std::uint64_t position) {
    server->Resume(nick, static_cast<std::uint16_t>(std::stoul(port)), position, "");
  }

  Folder folder;
  FileServerLimits limits;
  tavlo::platform::AsioEventLoop loop;
  std::ostringstream logText;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  std::vector<std::string> said;
  std::size_t tokens = 1000000;  // lines of the reply budget left
  std::string localAddress = "127.0.0.1";  // of the IRC connection
  FileServer::Hooks hooks;
  std::unique_ptr<FileServer> server;
};

TEST_F(FileServerQueue, LimitsPerUserAndInAllThenAQueueInOrder) {
  Get("alice", "a");
  Get("Alice", "b");  // nicks compare without letter case
  Get("alice", "a");
  Get("bob", "a");
  Get("carol", "b");
  Get("dave", "a");
  Get("erin", "../a");
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Take(), (Lines{"alice CTCP DCC SEND a",
                           "Alice Queued b: number 1 in the queue; you will get the offer when a slot is free (!queue "
                           "shows your place).",
                           "alice The queue is full; try again later.", "bob CTCP DCC SEND a",
                           "carol Queued b: number 2 in the queue; you will get the offer when a slot is free (!queue "
                           "shows your place).",
                           "dave The queue is full; try again later.",
                           "erin There is no file of that name; !files lists them."}));
  server->Command("carol", "", "!queue");
  server->Command("zed", "", "!queue");
  EXPECT_EQ(Take(), (Lines{"carol b: number 2 of 2 in the queue.", "zed Nothing of yours is waiting."}));
  EXPECT_EQ(server->Sending(), 2u);

  // Nobody takes the offers: each times out, and the queue moves on in order.
  ASSERT_TRUE(RunUntil(loop, [&] { return said.size() >= 2; }, 10s));
  EXPECT_EQ(Take(), (Lines{"Alice CTCP DCC SEND b", "carol CTCP DCC SEND b"}));
  EXPECT_EQ(server->Waiting(), 0u);
  ASSERT_TRUE(RunUntil(loop, [&] { return server->Sending() == 0; }, 10s));
  EXPECT_NE(logText.str().find("nobody took the offer within 200 ms"), std::string::npos);
}

TEST_F(FileServerQueue, AResumeBeyondTheSizeIsRefused) {
  Get("alice", "a");
  EXPECT_EQ(Take().at(0), "alice CTCP DCC SEND a");
  Resume("alice", "1", 11);  // another port: not ours
  EXPECT_TRUE(said.empty());
  const std::string text = logText.str();
  const std::size_t at = text.find("\"Port\":");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string port = std::to_string(std::stoul(text.substr(at + 7)));
  Resume("alice", port, 11);
  Resume("mallory", port, 5);  // not hers
  Resume("alice", port, 10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"alice Cannot resume a there: the file has 10 bytes.",
                                              "alice CTCP DCC ACCEPT a " + port + " 10"}));
}

// A request waits in the queue, and meanwhile its name is turned into a
// link to a file outside: the send opens what the name is when it starts,
// and that is refused.
TEST_F(FileServerQueue, AQueuedRequestOpensItsFileWhenItStarts) {
  folder.Write(folder.Outside() / "secret", 5);
  Get("alice", "a");
  Get("bob", "a");
  Get("carol", "b");  // waits
  ASSERT_EQ(server->Waiting(), 1u);
  fs::remove(folder.Served() / "b");
  fs::create_symlink(folder.Outside() / "secret", folder.Served() / "b");
  Take();
  ASSERT_TRUE(RunUntil(loop, [&] { return server->Waiting() == 0 && !said.empty(); }, 10s));
  EXPECT_EQ(Take(), std::vector<std::string>{"carol Sorry, that file cannot be offered right now."});
  EXPECT_EQ(logText.str().find("\"Bytes\":5"), std::string::npos) << logText.str();
}

// A FIFO swapped in for a queued name is refused at once: opening it never
// waits for a writer.
TEST_F(FileServerQueue, AFifoSwappedInNeverBlocksTheBot) {
  Get("alice", "a");
  Get("bob", "a");
  Get("carol", "b");
  fs::remove(folder.Served() / "b");
  ASSERT_EQ(::mkfifo((folder.Served() / "b").c_str(), 0600), 0);
  Take();
  ASSERT_TRUE(RunUntil(loop, [&] { return server->Waiting() == 0 && !said.empty(); }, 10s));
  EXPECT_EQ(Take(), std::vector<std::string>{"carol Sorry, that file cannot be offered right now."});
}

// !files takes its reply token before it looks at the folder, and looks
// again only when the folder has changed (or a while has passed).
TEST_F(FileServerQueue, AListingCostsAScanOnlyWhenItIsAnsweredAndTheFolderChanged) {
  tokens = 0;
  for (int i = 0; i < 100; ++i) server->Command("user" + std::to_string(i), "", "!files");
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(server->FolderScans(), 0u) << "an unanswered request costs no scan";

  tokens = 1000;
  for (int i = 0; i < 3; ++i) server->Command("alice", "", "!files");
  EXPECT_EQ(server->FolderScans(), 1u);
  EXPECT_EQ(Take().at(1), "alice a (10 B) | b (10 B)");
  folder.Write(folder.Served() / "c", 1);  // the folder changes: scanned again
  server->Command("alice", "", "!files");
  EXPECT_EQ(server->FolderScans(), 2u);
  EXPECT_EQ(Take().at(1), "alice a (10 B) | b (10 B) | c (1 B)");

  // A page of several lines takes a token for each; without one the rest is not sent.
  for (int i = 0; i < 40; ++i) folder.Write(folder.Served() / (std::string(60, 'n') + std::to_string(i)), 1);
  tokens = 2;
  server->Command("bob", "", "!files");
  EXPECT_EQ(Take().size(), 2u);
}

// The answer to a passive offer names where the bot connects: the same
// address rules as for the offers it takes.
TEST_F(FileServerQueue, PassiveAnswersObeyTheAddressRulesOfOffers) {
  struct Case {
    const char* address;  // as PassiveDCCAnswer gives it
    const char* ircAddress;
    bool allowLoopback;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", "192.0.2.10", false, true},
      {"::", "192.0.2.10", false, true},
      {"0.0.0.0", "127.0.0.1", true, true},       // unspecified: never
      {"127.0.0.1", "192.0.2.10", false, true},
      {"::1", "192.0.2.10", false, true},
      {"::ffff:127.0.0.1", "192.0.2.10", false, true},
      {"127.0.0.1", "127.0.0.1", false, false},  // the server is on loopback too: a test on one machine
      {"::1", "192.0.2.10", true, false},         // --dcc-allow-loopback
  };
  // What the allowed answers connect to: a listener of ours on both
  // loopbacks, never taken up.
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int no = 0;
  ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  socklen_t length = sizeof any;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
  const std::string port = std::to_string(ntohs(any.sin6_port));
  limits.passive = true;
  for (const Case& c : cases) {
    localAddress = c.ircAddress;
    limits.allowLoopback = c.allowLoopback;
    Restart();
    logText.str("");
    Get("alice", "a");
    ASSERT_EQ(Take().at(0), "alice CTCP DCC SEND a");
    // The first offer of a server carries the token 1.
    server->PassiveAnswer("alice", "a", c.address, static_cast<std::uint16_t>(std::stoul(port)), "1");
    const std::string text = logText.str();
    EXPECT_EQ(text.find("ServePassiveRefused") != std::string::npos, c.refused) << c.address << " " << text;
    EXPECT_EQ(text.find("ServePassiveAnswer") != std::string::npos, !c.refused) << c.address << " " << text;
  }
  server.reset();
  ::close(listener);
}

// A flood of DCC RESUME for one offer gets one answer; the rest cost
// nothing, not even a line of the budget.
TEST_F(FileServerQueue, OneResumeIsAnsweredPerOffer) {
  Get("alice", "a");
  ASSERT_EQ(Take().at(0), "alice CTCP DCC SEND a");
  const std::string port = OfferPort();
  const std::size_t before = tokens;
  for (int i = 0; i < 5000; ++i)
    Resume("alice", port, static_cast<std::uint64_t>(i % 10));
  EXPECT_EQ(Take(), std::vector<std::string>{"alice CTCP DCC ACCEPT a " + port + " 0"});
  EXPECT_EQ(before - tokens, 1u);
}

// Every line the file server sends takes a line of the reply budget first,
// offers and their DCC ACCEPT included; an offer without one is not made.
TEST_F(FileServerQueue, EveryLineTakesAReplyToken) {
  tokens = 1;
  Get("alice", "a");  // the offer
  Get("bob", "b");    // no token: no offer, no socket
  server->Command("carol", "", "!queue");
  EXPECT_EQ(Take(), std::vector<std::string>{"alice CTCP DCC SEND a"});
  EXPECT_EQ(server->Sending(), 1u);
  const std::string port = OfferPort();
  Resume("alice", port, 5);
  EXPECT_TRUE(Take().empty()) << "no token for the ACCEPT";
  tokens = 1;
  Resume("alice", port, 5);
  EXPECT_EQ(Take(), std::vector<std::string>{"alice CTCP DCC ACCEPT a " + port + " 5"})
      << "a RESUME that found no token was not answered, so the next one is";
  EXPECT_NE(logText.str().find("ServeOfferDropped"), std::string::npos);
}

// Incomplete downloads kept for resuming: which are kept, for how long, how
// many, and where a resumed one ends up.
TEST(PartialDownloads, KeepsPartsForAWhileAndFinishesThemUnderAFreeName) {
  using tavlo::bot::CreateUniqueFile;
  using tavlo::bot::PartialDownloads;
  Folder folder;
  const fs::path in = folder.Served();
  const auto start = std::chrono::steady_clock::now();
  const auto written = [&](const std::string& name, std::size_t bytes) {
    auto file = CreateUniqueFile(in, name);
    file.Write(std::string(bytes, 'p').data(), bytes);
    return file;
  };
  {
    PartialDownloads parts({std::chrono::seconds(60), 2});
    auto a = written("a.bin", 10);
    parts.Keep(a, "Alice", "a.bin", 100, 10, start);
    EXPECT_TRUE(fs::exists(in / "a.bin.part"));
    EXPECT_FALSE(fs::exists(in / "a.bin"));
    auto none = written("empty.bin", 0);
    parts.Keep(none, "alice", "empty.bin", 100, 0, start);  // nothing arrived: nothing kept
    auto unsized = written("u.bin", 5);
    parts.Keep(unsized, "alice", "u.bin", 0, 5, start);  // no size to resume to
    EXPECT_FALSE(fs::exists(in / "empty.bin"));
    EXPECT_FALSE(fs::exists(in / "u.bin"));
    EXPECT_EQ(parts.Count(), 1u);

    EXPECT_FALSE(parts.Take("alice", "a.bin", 99, start));    // another size
    EXPECT_FALSE(parts.Take("bob", "a.bin", 100, start));     // another sender
    const auto part = parts.Take("ALICE", "a.bin", 100, start);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->position, 10u);
    auto appended = PartialDownloads::OpenForAppend(*part);
    appended.Write(std::string(90, 'q').data(), 90);
    appended.Finish();
    folder.Write(in / "a.bin", 1);  // the final name is taken meanwhile
    EXPECT_EQ(PartialDownloads::Finish(part->path), in / "a-1.bin");
    EXPECT_EQ(fs::file_size(in / "a-1.bin"), 100u);

    // Three parts for two places: the oldest goes.
    for (const char* name : {"x", "y", "z"}) {
      auto file = written(name, 3);
      parts.Keep(file, "carol", name, 10, 3, start);
    }
    EXPECT_FALSE(fs::exists(in / "x.part"));
    EXPECT_TRUE(fs::exists(in / "z.part"));
    // A part that changed on disk is not resumed.
    folder.Write(in / "y.part", 7);
    EXPECT_FALSE(parts.Take("carol", "y", 10, start));
    // Past the keeping time, the part is gone.
    EXPECT_FALSE(parts.Take("carol", "z", 10, start + std::chrono::seconds(61)));
    EXPECT_FALSE(fs::exists(in / "z.part"));
    auto last = written("w", 3);
    parts.Keep(last, "carol", "w", 10, 3, start);
  }
  EXPECT_FALSE(fs::exists(in / "w.part")) << "kept parts go with the bot";
  PartialDownloads off({std::chrono::seconds(0), 10});
  auto file = written("off.bin", 3);
  off.Keep(file, "dave", "off.bin", 10, 3, start);
  EXPECT_FALSE(fs::exists(in / "off.bin"));
  EXPECT_FALSE(fs::exists(in / "off.bin.part"));
}

// The bot's own chat offers: how many at once, and how much it echoes.
// The user's end of one of the bot's chat offers: what it heard, and
// whether the bot hung up.
struct ChatPeer : tavlo::DccEvents {
  std::string heard;
  bool closed = false;
  void Chat(std::string_view text) override { heard += text; }
  void Disconnect() override { closed = true; }
};

// What the offers say lands in `said` ("nick text", or "nick CTCP" for an
// offer), and the port of the last offer in `port`.
tavlo::bot::ChatOffers::Hooks RecordingHooks(std::vector<std::string>& said, std::uint16_t& port) {
  return {[&said](std::string_view nick, std::string_view text) {
            said.push_back(std::string(nick) + " " + std::string(text));
          },
          [&said, &port](std::string_view nick, std::string_view text) {
            said.push_back(std::string(nick) + " CTCP");
            port = static_cast<std::uint16_t>(std::stoul(std::string(text.substr(text.rfind(' ')))));
          },
          [] { return std::string("127.0.0.1"); }};
}

TEST(ChatOffers, RefuseBeyondTheirNumberAndCloseAfterTheEchoLimit) {
  tavlo::platform::AsioEventLoop loop;
  std::ostringstream logText;
  const auto log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  std::vector<std::string> said;
  std::uint16_t port = 0;
  tavlo::bot::ChatOfferLimits limits;
  limits.maxChats = 2;
  limits.maxEchoBytes = 20;
  limits.offerAddress = "127.0.0.1";
  tavlo::bot::ChatOffers chats(loop, *log, limits, RecordingHooks(said, port));
  EXPECT_TRUE(tavlo::bot::ChatOffers::IsCommand(" !chat "));
  EXPECT_FALSE(tavlo::bot::ChatOffers::IsCommand("!chatter"));
  chats.Command("bob");
  chats.Command("carol");
  chats.Command("dave");
  EXPECT_EQ(said, (std::vector<std::string>{"bob CTCP", "carol CTCP", "dave Too many chats are open; try again later."}));

  ChatPeer peer;
  tavlo::DCC dcc(loop, &peer);
  dcc.AcceptChatDCC("127.0.0.1", port);  // carol's offer
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.heard.find("every line comes back.") != std::string::npos; }, 10s));
  dcc.SendChat("0123456789");  // 11 bytes with its line end: echoed
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.heard.find("0123456789") != std::string::npos; }, 10s));
  dcc.SendChat("abcdefghij");  // 22 in all: past the limit, the chat closes instead
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.closed; }, 10s));
  EXPECT_EQ(peer.heard.find("abcdefghij"), std::string::npos);
  EXPECT_TRUE(RunUntil(loop, [&] { return chats.Count() == 1; }, 10s));  // a place for the next
}

// A chat that is in use still closes at its longest time, and says why.
TEST(ChatOffers, CloseAtTheirLongestTime) {
  tavlo::platform::AsioEventLoop loop;
  std::ostringstream logText;
  const auto log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  std::vector<std::string> said;
  std::uint16_t port = 0;
  tavlo::bot::ChatOfferLimits limits;
  limits.maxLifetime = std::chrono::milliseconds(300);
  limits.offerAddress = "127.0.0.1";
  tavlo::bot::ChatOffers chats(loop, *log, limits, RecordingHooks(said, port));
  chats.Command("bob");
  ASSERT_NE(port, 0);

  ChatPeer peer;
  tavlo::DCC dcc(loop, &peer);
  dcc.AcceptChatDCC("127.0.0.1", port);
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.heard.find("every line comes back.") != std::string::npos; }, 10s));
  // Keeps talking until the bot hangs up: a bounded number of lines.
  for (int i = 0; i < 200 && !peer.closed; ++i) {
    dcc.SendChat("ping");
    RunUntil(loop, [&] { return peer.closed; }, 50ms);
  }
  ASSERT_TRUE(peer.closed);
  EXPECT_NE(logText.str().find("the chat was open for its longest allowed time, 300 ms"), std::string::npos)
      << logText.str();
  EXPECT_TRUE(RunUntil(loop, [&] { return chats.Count() == 0; }, 10s));
}

// After a chat of the bot's own ran its longest time, the same sender asks
// again in vain for a while; another sender is offered a chat at once.
TEST(ChatOffers, ASenderWaitsAfterAChatRanItsLongestTime) {
  tavlo::platform::AsioEventLoop loop;
  std::ostringstream logText;
  const auto log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  std::vector<std::string> said;
  std::uint16_t port = 0;
  tavlo::bot::ChatOfferLimits limits;
  limits.maxLifetime = std::chrono::milliseconds(200);
  limits.offerAddress = "127.0.0.1";
  tavlo::bot::ChatCoolDowns coolDowns(60s);
  tavlo::bot::ChatOffers chats(loop, *log, limits, RecordingHooks(said, port));
  chats.SetCoolDowns(&coolDowns);
  chats.Command("bob", "bob.example");
  ChatPeer peer;
  tavlo::DCC dcc(loop, &peer);
  dcc.AcceptChatDCC("127.0.0.1", port);
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.closed; }, 10s));
  ASSERT_TRUE(RunUntil(loop, [&] { return chats.Count() == 0; }, 10s));
  said.clear();
  chats.Command("bob2", "BOB.example");  // a new nick, the same host
  chats.Command("carol", "carol.example");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].rfind("bob2 Your last chat was open for its longest allowed time; try again in ", 0), 0u)
      << said[0];
  EXPECT_EQ(said[1], "carol CTCP");
}

}  // namespace
