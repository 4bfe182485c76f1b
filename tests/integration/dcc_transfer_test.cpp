// DCC against a real peer: python3-irc (tests/peers/dcc_offerer.py) joins a
// private ngIRCd, offers a DCC CHAT or DCC SEND to our iRC, and the test
// host accepts the RequestDCC with a DCC component on the Asio event loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/dcc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace SocketState = tavlo::platform::SocketState;
using tavlo::DCC;
using tavlo::DCC_Type;
using tavlo::iRC;
using tavlo::Request;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::ChildProcess;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;

constexpr const char* kPython = "/usr/bin/python3";  // the interpreter with python3-irc
constexpr const char* kBotNick = "tavlobot";
// Each RunUntil in WaitForOffer and Finish gets this limit separately, so a test whose peer hangs
// can spend it twice.
constexpr auto kWait = 60s;

// A file that cannot be opened gives an empty string rather than an error, so failure messages can
// stream the peer's log even when it was never written.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The directory lives as long as the object. Copying is deleted because two owners would both
// remove the same tree.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-dcc-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the string's own buffer, so the pattern holds the real name
    // only after this call.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Random content makes a lost, repeated or swapped chunk show up in the later comparison. Each
// 64-bit word fills eight bytes, lowest byte first, and the second bound in the inner loop cuts
// the last word short: for size 10, the round at i = 8 writes only bytes 8 and 9. The temporary
// stream closes at the end of its statement, so the file is complete before a peer is started on
// it.
void WriteRandomFile(const fs::path& path, std::size_t size) {
  std::mt19937_64 random(std::random_device{}());
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Both calls in a test share one scratch file, so the previous result is removed first. sha256sum
// prints the digest and then the file name; keeping the first 64 characters (256 bits as hex)
// drops the name, which differs between the two files compared.
std::string Sha256(const fs::path& file, const fs::path& scratch) {
  const fs::path out = scratch / "sha256.txt";
  fs::remove(out);
  ChildProcess sum({"sha256sum", file.string()}, out.string());
  if (sum.Wait(30s) != 0) return "sha256sum failed";
  return ReadAll(out).substr(0, 64);
}

bool PythonIrcAvailable() {
  if (::access(kPython, X_OK) != 0) return false;
  ChildProcess probe({kPython, "-c", "import irc.client"});
  return probe.Wait(20s) == 0;
}

// Owns copies of the strings, because the callback hands them over as views and the tests read the
// offer long after it has returned.
struct Offer {
  std::string sender, file, ip;
  std::uint64_t size = 0;
  std::uint16_t port = 0;
  Request type = Request::DCC_CHAT;
};

// The IRC side of the host: registration and the offers that reach it.
struct BotEvents : tavlo::IrcEvents {
  bool registered = false;
  std::vector<Offer> offers;
  std::vector<std::string> ctcps;  // an offer the dispatcher did not believe lands here

  void RawData(std::string_view line) override {
    if (line.find(" 001 ") != std::string_view::npos) registered = true;
  }
  void RequestDCC(std::string_view Sender, std::string_view, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::uint16_t RemotePort, Request& RequestType) override {
    // The braces fill Offer by position, so this order has to follow the field order in the
    // struct. The offer is only recorded here; each test accepts it later, outside the callback,
    // with a DCC of its own.
    offers.push_back({std::string(Sender), std::string(File), std::string(IP), FileSize, RemotePort, RequestType});
  }
  void CTCP(std::string_view, std::string_view, std::string_view Message) override {
    ctcps.emplace_back(Message);
  }
};

// None suits a test that expects no full transfer, EveryArrival a peer that stops sending when its
// window is full, and OnceAtEnd a connection that closes once the send is complete.
enum class Acks { None, EveryArrival, OnceAtEnd };

// The DCC side of the host for a DCC SEND: writes what arrives to a file and
// acknowledges it as the sender expects.
struct Receiver : tavlo::DccEvents {
  // Set by the test after construction, since the DCC itself needs the address of its events
  // first. It must be set before the loop runs, because Recv and Disconnect use it unchecked.
  DCC* dcc = nullptr;
  Acks acks = Acks::None;
  std::ofstream out;
  // Counted from the size of the data itself, independently of what the component reports, so that
  // the two totals can be checked against the expected size separately.
  std::uint64_t received = 0;
  std::uint64_t countedByEvents = 0;  // the sum of Recv's byteSent
  int connects = 0, disconnects = 0;
  std::vector<std::string> errors;
  std::chrono::steady_clock::time_point connectedAt, lastByteAt;

  void Connected() override {
    ++connects;
    connectedAt = std::chrono::steady_clock::now();
  }
  void Recv(std::span<const std::uint8_t> Data, std::uint64_t byteSent) override {
    out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    received += Data.size();
    countedByEvents += byteSent;
    lastByteAt = std::chrono::steady_clock::now();
    const bool complete = received == dcc->FileSize();
    const bool ack = acks == Acks::EveryArrival || (acks == Acks::OnceAtEnd && complete);
    // The acknowledgement carries the running total, not the size of this arrival: after arrivals
    // of 1000 and 500 bytes it says 1000, then 1500. The state is checked because data can still
    // be delivered when the connection is no longer open for sending.
    if (ack && dcc->PeerSocket().State() == SocketState::Connected) dcc->DCCSend(tavlo::DccAcknowledgement(received));
  }
  void Disconnect() override {
    ++disconnects;
    out.flush();
    dcc->CloseDCC();
  }
  void Error(std::string_view Description) override { errors.emplace_back(Description); }
};

class DccPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed";
    if (!PythonIrcAvailable()) GTEST_SKIP() << kPython << " cannot import irc.client (python3-irc)";
    server = std::make_unique<NgircdServer>();
    irc.SetHost(server->Host());
    irc.SetPort(std::to_string(server->Port()));
    irc.SetNick(kBotNick);
    irc.SetEmail("bot");
    irc.SetRealName("Tavlo DCC test");
    irc.Connect();
    // Registration finishes only while the loop runs: RawData sees the 001 welcome and sets the
    // flag. The peer needs the nick to exist before it can address an offer to it.
    ASSERT_TRUE(RunUntil(loop, [&] { return bot.registered; }, 20s)) << server->Log();
  }

  // The test's own arguments follow the common ones. The log path goes along so that a failed
  // check can show what the peer said, and so that the send test can pick out its SENT line.
  std::unique_ptr<ChildProcess> StartPeer(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {kPython, std::string(TAVLO_SOURCE_DIR) + "/tests/peers/dcc_offerer.py",
                                     "--port", std::to_string(server->Port()), "--target", kBotNick};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, PeerLog().string());
  }
  fs::path PeerLog() const { return dir.path / "peer.log"; }

  // The offer the peer made, once it reached the host.
  std::optional<Offer> WaitForOffer(ChildProcess& peer) {
    // Watching the process too ends the wait early when the peer dies without offering anything.
    // An offer that did arrive is still returned if the peer has exited since.
    RunUntil(loop, [&] { return !bot.offers.empty() || !peer.Running(); }, kWait);
    if (bot.offers.empty()) return std::nullopt;
    return bot.offers.front();
  }

  // Runs the loop until the peer has exited and `done` holds; the peer's exit code.
  int Finish(ChildProcess& peer, const std::function<bool()>& done) {
    // The peer's exit alone is not enough: bytes it sent may still sit in the socket, and the loop
    // has to run on until they and the close have been delivered.
    RunUntil(loop, [&] { return !peer.Running() && done(); }, kWait);
    return peer.Wait(0ms);
  }

  // Members are destroyed in reverse order, so irc goes first, while the loop and the events
  // object it was given still exist. Keep it after both.
  TempDir dir;
  AsioEventLoop loop;
  std::unique_ptr<NgircdServer> server;
  BotEvents bot;
  iRC irc{loop, &bot};
};

// Chat lines both ways, in both line-end forms, with UTF-8 passing through.
struct ChatHost : tavlo::DccEvents {
  DCC* dcc = nullptr;
  std::string text;  // every Chat, joined
  // 0 waits for the greeting, 1 for the CR LF line, 2 is done. As the text only grows, the stage
  // is what keeps a reply from being sent again on later arrivals.
  int stage = 0, connects = 0, disconnects = 0;
  std::vector<std::string> errors;
  // The literal is split before the final "e" because a hex escape takes every hex digit that
  // follows; unsplit, it would read as \x9fe.
  static constexpr const char* kHello = "hello from python gr\xc3\xbc\xc3\x9f" "e";

  void Connected() override { ++connects; }
  void Chat(std::string_view Message) override {
    text.append(Message);
    // The search runs over the joined text, so a line split across two arrivals is still found.
    // One call moves on by at most one stage.
    if (stage == 0 && text.find(kHello) != std::string::npos) {
      stage = 1;
      dcc->SendChat(std::string("echo: ") + kHello);
      dcc->Send("second line via Send");
    } else if (stage == 1 && text.find("crlf line\r") != std::string::npos) {
      stage = 2;
      dcc->SendChat("got it");
    }
  }
  void Disconnect() override {
    ++disconnects;
    dcc->CloseDCC();
  }
  void Error(std::string_view Description) override { errors.emplace_back(Description); }
};

TEST_F(DccPeerTest, ChatLinesGoBothWays) {
  auto peer = StartPeer({"--mode", "chat"});
  const std::optional<Offer> offer = WaitForOffer(*peer);
  ASSERT_TRUE(offer) << ReadAll(PeerLog());
  EXPECT_EQ(offer->sender, "offerer");
  EXPECT_EQ(offer->type, Request::DCC_CHAT);
  EXPECT_EQ(offer->ip, "127.0.0.1");
  EXPECT_GE(offer->port, 40000);

  ChatHost host;
  DCC dcc(loop, &host);
  host.dcc = &dcc;
  dcc.SetDCCNick(offer->sender);
  dcc.AcceptChatDCC(offer->ip, offer->port);
  EXPECT_EQ(Finish(*peer, [&] { return host.disconnects > 0; }), 0) << ReadAll(PeerLog());
  // Each arrival is one Chat with its LFs removed; the peer's CR LF line keeps its CR.
  EXPECT_EQ(host.text, std::string(ChatHost::kHello) + "crlf line\r");
  EXPECT_EQ(host.connects, 1);
  EXPECT_EQ(host.disconnects, 1);
  EXPECT_TRUE(host.errors.empty());
}

struct TransferCase {
  const char* name;
  std::int32_t dccType;
  Acks acks;
  int window;  // bytes the peer may send ahead of our acknowledgements (0: no limit)
  // Differs from source.bin on disk, so the check proves that the name came from the offer. One
  // case has spaces in it.
  const char* offeredName;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class DccSendTest : public DccPeerTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(DccSendTest, ReceivesTheWholeFileAndAcknowledgesIt) {
  const TransferCase& c = GetParam();
  constexpr std::size_t kSize = 8u << 20;
  const fs::path source = dir.path / "source.bin";
  const fs::path target = dir.path / "received.bin";
  WriteRandomFile(source, kSize);

  auto peer = StartPeer({"--mode", "send", "--file", source.string(), "--name", c.offeredName, "--window",
                         std::to_string(c.window)});
  const std::optional<Offer> offer = WaitForOffer(*peer);
  ASSERT_TRUE(offer) << ReadAll(PeerLog()) << "CTCPs: " << ::testing::PrintToString(bot.ctcps);
  // The type is seen from our side: what the peer sends, we receive.
  EXPECT_EQ(offer->type, Request::DCC_RECV);
  EXPECT_EQ(offer->file, c.offeredName);
  EXPECT_EQ(offer->ip, "127.0.0.1");
  EXPECT_EQ(offer->size, kSize);
  EXPECT_GE(offer->port, 40000) << "ports above 32767 must work";

  Receiver host;
  DCC dcc(loop, &host);
  host.dcc = &dcc;
  host.acks = c.acks;
  // The file is open before the connection is accepted, so the first arrival already has somewhere
  // to go.
  host.out.open(target, std::ios::binary);
  dcc.SetDCCType(c.dccType);
  dcc.AcceptSendDCC(offer->ip, offer->port, offer->size, offer->file);
  EXPECT_EQ(dcc.FileName(), c.offeredName);

  EXPECT_EQ(Finish(*peer, [&] { return host.disconnects > 0; }), 0) << ReadAll(PeerLog());
  // Closing pushes out what the stream still buffers; sha256sum reads the file from another
  // process.
  host.out.close();
  EXPECT_EQ(host.received, kSize);
  EXPECT_EQ(host.countedByEvents, kSize);
  EXPECT_EQ(host.connects, 1);
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty vector.
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
  EXPECT_EQ(Sha256(target, dir.path), Sha256(source, dir.path));

  const double seconds = std::chrono::duration<double>(host.lastByteAt - host.connectedAt).count();
  std::printf("[ measure  ] %s: %.1f MB in %.3f s, %.1f MB/s received\n", c.name, kSize / 1e6, seconds,
              seconds > 0 ? kSize / 1e6 / seconds : 0.0);
  const std::string peerLog = ReadAll(PeerLog());
  const std::size_t sent = peerLog.find("SENT ");
  // If the line has no newline yet, the computed length is huge and substr cuts it at the end of
  // the log.
  if (sent != std::string::npos)
    std::printf("[ measure  ] peer: %s\n", peerLog.substr(sent, peerLog.find('\n', sent) - sent).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, DccSendTest,
    ::testing::Values(
        // DCC_RECV closes after a completed send, so its host acknowledges once,
        // when everything is in, to a peer that does not wait for acknowledgements.
        TransferCase{"RecvTypeOneFinalAck", 1, Acks::OnceAtEnd, 0, "random.bin"},
        // A type outside the enum leaves the connection open across sends, so
        // every arrival can be acknowledged to a peer that waits for them.
        TransferCase{"RawTypeAckEveryArrival", 2, Acks::EveryArrival, 1 << 20, "my random file.bin"}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

TEST_F(DccPeerTest, APeerThatClosesMidTransferLeavesEveryByteItSent) {
  constexpr std::size_t kSize = 8u << 20;
  // 3,145,728 + 12,345 = 3,158,073 bytes, an odd number, so the data cannot end on the edge of an
  // even-sized buffer and the last read is a partial one.
  constexpr std::size_t kSentBeforeClose = (3u << 20) + 12345;
  const fs::path source = dir.path / "source.bin";
  const fs::path target = dir.path / "partial.bin";
  WriteRandomFile(source, kSize);

  auto peer = StartPeer({"--mode", "abort", "--file", source.string(), "--abort-after",
                         std::to_string(kSentBeforeClose)});
  const std::optional<Offer> offer = WaitForOffer(*peer);
  ASSERT_TRUE(offer) << ReadAll(PeerLog());

  Receiver host;
  DCC dcc(loop, &host);
  host.dcc = &dcc;
  host.out.open(target, std::ios::binary);
  dcc.SetDCCType(DCC_Type::DCC_RECV);
  dcc.AcceptSendDCC(offer->ip, offer->port, offer->size, offer->file);

  EXPECT_EQ(Finish(*peer, [&] { return host.disconnects > 0; }), 0) << ReadAll(PeerLog());
  host.out.close();
  EXPECT_EQ(host.disconnects, 1);
  // A close before the announced size is reached is expected to arrive as Disconnect, not as
  // Error.
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(host.received, kSentBeforeClose);
  EXPECT_EQ(ReadAll(target), ReadAll(source).substr(0, kSentBeforeClose));
}

// Needs neither IRC server nor peer, hence a plain TEST without the fixture.
TEST(DccConnect, ARefusedPortIsReportedAsError) {
  AsioEventLoop loop;
  Receiver host;
  DCC dcc(loop, &host);
  host.dcc = &dcc;
  dcc.SetDCCType(DCC_Type::DCC_RECV);
  dcc.AcceptSendDCC("127.0.0.1", tavlo::testing::FreeTcpPort(), 100, "nothing.bin");
  // An unexpected connect also ends the wait, so that failure shows at once instead of after ten
  // seconds.
  ASSERT_TRUE(RunUntil(loop, [&] { return !host.errors.empty() || host.connects > 0; }, 10s));
  // ASSERT, because the next line reads the first element.
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors.front().find("refused"), std::string::npos) << host.errors.front();
  EXPECT_EQ(host.connects, 0);
  EXPECT_EQ(host.disconnects, 0);
  EXPECT_EQ(dcc.PeerSocket().State(), SocketState::Closed);
  EXPECT_EQ(dcc.FileName(), "nothing.bin") << "the connect was taken; only its outcome failed";
}

}  // namespace
