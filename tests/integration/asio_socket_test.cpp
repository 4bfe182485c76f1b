// The Asio socket adapter against real sockets on loopback. The far side of
// each connection is a plain Asio peer running on the same event loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "platform/asio_socket.hpp"
#include "tavlo/error.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using tavlo::platform::AsioEventLoop;
using tavlo::platform::AsioSocket;
using tavlo::platform::SocketError;
using tavlo::testing::FreeTcpPort;
using tavlo::testing::RunUntil;
namespace SocketState = tavlo::platform::SocketState;

// A limit, not a delay: a wait whose condition comes true ends there, so a generous bound costs
// time only when something has gone wrong.
constexpr auto kWait = 10s;

TEST(AsioEventLoopTest, StopEndsRunAndALaterRunStartsAgain) {
  AsioEventLoop loop(std::make_unique<tavlo::platform::FixedTimeZone>(0));
  int ran = 0;
  // The second round is the point: if the first Stop were still in force, Run would return before
  // the posted handler and ran would stay 1 while round is 2.
  for (int round = 1; round <= 2; ++round) {
    asio::post(loop.Context(), [&] {
      ++ran;
      loop.Stop();
    });
    loop.Run();
    EXPECT_EQ(ran, round);
  }
}

TEST(AsioEventLoopTest, RunForReportsAStopAndTheLoopStaysUsable) {
  AsioEventLoop loop(std::make_unique<tavlo::platform::FixedTimeZone>(0));
  // Nothing pending does not end the loop for good.
  EXPECT_TRUE(loop.RunFor(5ms));
  // Posted rather than called, so the stop happens while RunFor is running. False then means
  // stopped, where true above meant that the time simply ran out.
  asio::post(loop.Context(), [&] { loop.Stop(); });
  EXPECT_FALSE(loop.RunFor(kWait));
  // A pump after a stop still runs what is ready.
  bool ran = false;
  // An Asio io_context that has been stopped runs no handlers until it is restarted, so this
  // handler would stay queued if the stop were not undone first.
  asio::post(loop.Context(), [&] { ran = true; });
  loop.Pump();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(loop.RunFor(1ms));
}

TEST(AsioEventLoopTest, PumpInsideAHandlerRunsWhatIsReady) {
  AsioEventLoop loop(std::make_unique<tavlo::platform::FixedTimeZone>(0));
  std::vector<std::string> order;
  // Each level posts the next handler and pumps, so the handlers nest instead of queueing: inner
  // and innermost both finish inside outer's Pump. Without nesting, "outer done" would come second
  // rather than last.
  asio::post(loop.Context(), [&] {
    order.emplace_back("outer");
    asio::post(loop.Context(), [&] {
      order.emplace_back("inner");
      asio::post(loop.Context(), [&] { order.emplace_back("innermost"); });
      loop.Pump();
    });
    loop.Pump();
    order.emplace_back("outer done");
    loop.Stop();
  });
  loop.Run();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "innermost", "outer done"}));
}

// The far end of one connection: records what arrives, writes in order,
// and by default ends its side once ours has ended.
struct PeerConnection : std::enable_shared_from_this<PeerConnection> {
  explicit PeerConnection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  // Grows for the life of the connection and is never trimmed, so tests compare it with everything
  // sent so far.
  std::string received;
  // Set when our side has ended its sending direction in order; a failed read goes to `error`
  // instead, so tests can tell a FIN from a reset.
  bool eof = false;
  std::error_code error;
  bool echo = false;
  bool closeOnEof = true;

  // Kept apart from the constructor because Read calls shared_from_this, which works only once a
  // shared_ptr owns the object.
  void Start() { Read(); }

  // One write runs at a time, since overlapping async_write calls on one stream could mix their
  // bytes. While a write runs, the data only joins the queue and the completion handler picks it
  // up.
  void Send(std::string data) {
    out.push_back(std::move(data));
    if (!writing) Write();
  }
  // Ends the sending side after everything queued so far. With a write under way it only leaves
  // the wish in shutdownWhenDrained, and the last completion carries it out.
  void ShutdownSend() {
    shutdownWhenDrained = true;
    if (!writing) FinishWriting();
  }
  // Ends the connection with a reset instead of a FIN.
  void Reset() {
    std::error_code ignored;
    // Linger switched on with a time of zero makes close drop unsent data and send a reset.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

 private:
  void Read() {
    // The handler holds a shared_ptr to the connection, so the object and the buffer being read
    // into outlive the operation even if the Peer is gone by then.
    socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](std::error_code e, std::size_t n) {
      self->received.append(self->buffer.data(), n);
      if (self->echo && n > 0) self->Send(std::string(self->buffer.data(), n));
      if (e) {
        if (e == asio::error::eof) {
          self->eof = true;
          // Answering the end of the other side with our own lets both directions finish in order.
          // Echoed data still queued goes out first, because ShutdownSend waits for the queue.
          if (self->closeOnEof) self->ShutdownSend();
        } else {
          self->error = e;
        }
        return;
      }
      // The next read starts only after the bytes were copied out, so one buffer is enough for the
      // whole connection.
      self->Read();
    });
  }
  void Write() {
    writing = true;
    // asio::buffer only points at the string, so the front element must stay in the queue until
    // the handler runs. Send may append meanwhile: push_back on a deque leaves references to its
    // elements valid.
    asio::async_write(socket, asio::buffer(out.front()), [self = shared_from_this()](std::error_code e, std::size_t) {
      self->writing = false;
      self->out.pop_front();
      if (e) return;
      if (!self->out.empty())
        self->Write();
      else
        self->FinishWriting();
    });
  }
  void FinishWriting() {
    // Reached both from ShutdownSend and from the end of the last write, so both conditions are
    // checked here: an end was asked for, and nothing is left to write.
    if (!shutdownWhenDrained || !out.empty()) return;
    std::error_code ignored;
    // Shuts only the sending direction. Reading goes on, so `received` can still grow after our
    // FIN.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  std::array<char, 65536> buffer{};
  std::deque<std::string> out;
  bool writing = false;
  bool shutdownWhenDrained = false;
};

class Peer {
 public:
  // Port 0 lets the system pick a free port, which Port() reports afterwards. The acceptor
  // constructor also binds and listens, so a client can connect before the loop has run at all.
  explicit Peer(asio::io_context& io, const std::string& address = "127.0.0.1")
      : acceptor_(io, tcp::endpoint(asio::ip::make_address(address), 0)) {
    Accept();
  }
  // Closing the acceptor makes the pending accept finish with an error, and its handler then
  // returns without touching a member. The connections are closed as well, but each object lives
  // on until its own handlers have let go of it.
  ~Peer() {
    std::error_code ignored;
    acceptor_.close(ignored);
    for (auto& c : connections) c->socket.close(ignored);
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Needs at least one accepted connection. The reference stays good when more are accepted,
  // because the vector holds shared pointers and drops none while the Peer lives.
  PeerConnection& Last() { return *connections.back(); }
  // Applied to each connection as it is accepted.
  bool echo = false;
  std::string greeting;
  bool hangUp = false;  // end our side right after the greeting
  std::vector<std::shared_ptr<PeerConnection>> connections;

 private:
  void Accept() {
    acceptor_.async_accept([this](std::error_code e, tcp::socket s) {
      if (e) return;  // closed: `this` may be gone
      auto connection = std::make_shared<PeerConnection>(std::move(s));
      // The settings are read at the moment of accepting, so a test has to set echo, greeting and
      // hangUp before the loop takes the connection; later changes affect only later connections.
      connection->echo = echo;
      connections.push_back(connection);
      connection->Start();
      if (!greeting.empty()) connection->Send(greeting);
      // Comes after the greeting was queued, so the end of the stream follows its last byte.
      if (hangUp) connection->ShutdownSend();
      // Each accept serves one connection, so it has to be started again for the next.
      Accept();
    });
  }
  tcp::acceptor acceptor_;
};

// Every notification in order, and what GetData handed over.
struct Recorder : tavlo::platform::SocketEvents {
  // Set by Bind. Take needs it, while the log writes state -1 when it is null.
  tavlo::platform::Socket* socket = nullptr;
  // When false, arrived data stays in the socket until the test calls Take, which is how tests
  // measure or hold back the reading.
  bool takeData = true;  // GetData inside each arrival
  std::vector<std::string> log;
  std::string data;
  std::uint64_t unread = 0;  // arrived but not taken
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<SocketError> errors;
  std::vector<std::int32_t> requests;
  int closes = 0, completes = 0, connects = 0;
  std::function<void()> onConnect, onClose, onComplete, onProgress, onError;
  std::function<void(std::size_t)> onData;
  std::function<void(std::int32_t)> onRequest;

  // Takes all that is waiting into a fresh string and appends it, so `data` is the whole stream in
  // order. Resetting unread to zero relies on GetData leaving nothing behind.
  void Take() {
    std::string part;
    socket->GetData(part);
    data += part;
    unread = 0;
  }
  void OnConnect() override {
    ++connects;
    log.push_back("connect");
    // In each notification the hook runs last, after the bookkeeping, because a hook may destroy
    // the socket; nothing after it uses the socket pointer.
    if (onConnect) onConnect();
  }
  void OnDataArrival(std::size_t n) override {
    log.push_back("data");
    unread += n;
    // Taken before the hook runs, so onData already sees the new bytes in `data`, and `unread`
    // back at zero, unless takeData is off.
    if (takeData) Take();
    if (onData) onData(n);
  }
  void OnConnectionRequest(std::int32_t id) override {
    requests.push_back(id);
    log.push_back("request");
    if (onRequest) onRequest(id);
  }
  void OnSendProgress(std::uint64_t sent, std::uint64_t remaining) override {
    progress.emplace_back(sent, remaining);
    log.push_back("progress");
    if (onProgress) onProgress();
  }
  void OnSendComplete() override {
    ++completes;
    log.push_back("complete");
    if (onComplete) onComplete();
  }
  void OnClose() override {
    ++closes;
    // The state is read inside the notification, so the log shows what the host would see there:
    // "close 8" for Closing, "error 9" for Error.
    log.push_back("close " + std::to_string(socket ? socket->State() : -1));
    if (onClose) onClose();
  }
  void OnError(const SocketError& error) override {
    errors.push_back(error);
    log.push_back("error " + std::to_string(socket ? socket->State() : -1));
    if (onError) onError();
  }
};

// Repeatable bytes in which a lost, doubled or moved piece shows up. The i / 251 term breaks the
// period of 256 that i * 131 has alone: with seed 0, byte 0 is 0 but byte 256 is 1, and byte 251
// is (32881 + 1) & 0xff = 114.
std::string Pattern(std::size_t size, unsigned seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xff);
  return bytes;
}

class AsioSocketTest : public ::testing::Test {
 public:
  void SetUp() override { Bind(socket, events); }

  // Links both ways: the socket gets the recorder for its notifications, and the recorder keeps a
  // plain pointer that does not own the socket.
  void Bind(std::unique_ptr<AsioSocket>& s, Recorder& r) {
    s->SetEvents(&r);
    r.socket = s.get();
  }
  // Returns false when the time runs out, so callers wrap it in ASSERT_TRUE; the condition is
  // checked while the loop runs, with no second thread involved.
  bool Wait(const std::function<bool()>& done) { return RunUntil(loop, done, kWait); }
  // Runs the loop for a while to let anything that should not happen show.
  void Settle() { RunUntil(loop, [] { return false; }, 100ms); }

  // Only starts the attempt. The outcome shows in the state and the notifications once the loop
  // runs.
  void StartConnect(AsioSocket& s, std::uint16_t port, const std::string& host = "127.0.0.1") {
    s.SetRemoteHost(host);
    s.SetRemotePort(port);
    s.Connect();
  }
  // Connects `socket` to `peer` and waits until both ends see the connection.
  void ConnectTo(Peer& peer, AsioSocket& s, const std::string& host = "127.0.0.1") {
    // Counting from here keeps connections made earlier on the same peer from satisfying the wait.
    // Both ends are awaited because our side can be connected before the peer's accept handler has
    // run; afterwards peer.Last() is the far end of this connection.
    const std::size_t before = peer.connections.size();
    StartConnect(s, peer.Port(), host);
    ASSERT_TRUE(Wait([&] { return s.State() == SocketState::Connected && peer.connections.size() > before; }));
  }

  // Declared first because the peer and the socket are built on its context, and so that it is
  // destroyed after them.
  AsioEventLoop loop{std::make_unique<tavlo::platform::FixedTimeZone>(0)};
  Peer peer{loop.Context()};
  std::unique_ptr<AsioSocket> socket = std::make_unique<AsioSocket>(loop.Context());
  Recorder events;
};

TEST_F(AsioSocketTest, ConnectsAndEchoesWithoutNotifyingInsideCalls) {
  peer.echo = true;
  StartConnect(*socket, peer.Port());
  // Even a numeric address starts in this state, and the log stays empty: nothing is reported
  // until the loop gets to run.
  EXPECT_EQ(socket->State(), SocketState::ResolvingHost);
  EXPECT_TRUE(events.log.empty());
  ASSERT_TRUE(Wait([&] { return events.connects == 1; }));
  EXPECT_EQ(socket->State(), SocketState::Connected);
  EXPECT_EQ(socket->LocalIP(), "127.0.0.1");
  // The client may learn of the connection first; Last() needs the peer to have accepted it.
  ASSERT_TRUE(Wait([&] { return !peer.connections.empty(); }));
  EXPECT_EQ(socket->LocalPort(), peer.Last().socket.remote_endpoint().port());
  EXPECT_EQ(socket->RemotePort(), peer.Port());

  // A NUL, a byte above 0x7f and a bare CR LF would show a socket that treats data as text or
  // stops at a terminator.
  const std::vector<std::uint8_t> bytes{0, 1, 0xff, '\r', '\n'};
  socket->SendData("NICK bot\r\n");
  socket->SendData(std::span<const std::uint8_t>(bytes));
  EXPECT_EQ(events.log, std::vector<std::string>{"connect"}) << "a send must not notify synchronously";
  const std::string expected = std::string("NICK bot\r\n") + std::string(bytes.begin(), bytes.end());
  ASSERT_TRUE(Wait([&] { return events.data.size() == expected.size() && events.completes > 0; }));
  EXPECT_EQ(events.data, expected);

  // Starts with one element so that an empty result proves GetData replaced the content rather
  // than leaving it or appending to it.
  std::vector<std::uint8_t> none{9};
  socket->GetData(none);
  EXPECT_TRUE(none.empty()) << "everything was handed over already";
}

TEST_F(AsioSocketTest, ArrivalsKeepOrderAndCountEveryByte) {
  ConnectTo(peer, *socket);
  std::string all;
  for (int i = 0; i < 2000; ++i) {
    // Sizes run unevenly between 1 and 3000: i = 0 gives 1 byte, i = 81 gives 2998, and i = 82
    // wraps round to 35. The chunk number as seed makes neighbouring chunks differ, so a swap is
    // noticed.
    std::string chunk = Pattern(1 + (i * 37) % 3000, static_cast<unsigned>(i));
    all += chunk;
    peer.Last().Send(std::move(chunk));
  }
  std::uint64_t announced = 0;
  bool sizesMatch = true;
  // Changing this after the sends misses nothing, since arrivals are only reported from the loop,
  // which has not run since. Taking by hand lets the hook measure how much one GetData adds.
  events.takeData = false;
  events.onData = [&](std::size_t n) {
    announced += n;
    const std::size_t before = events.data.size();
    events.Take();
    sizesMatch = sizesMatch && events.data.size() - before == n;
  };
  ASSERT_TRUE(Wait([&] { return events.data.size() >= all.size(); }));
  EXPECT_TRUE(events.data == all) << "bytes reordered or changed";
  EXPECT_EQ(announced, all.size());
  EXPECT_TRUE(sizesMatch) << "an arrival's count differs from what GetData handed over";
}

// How a host hands its buffer to GetData. The socket reads a busy stream
// straight into the room of the string it got back by the last swap, so
// whatever the host left in that string must never show up as data.
struct TakeStyle {
  const char* name;
  std::function<std::string(AsioSocket&)> take;  // one GetData; what it handed over
};
void PrintTo(const TakeStyle& s, std::ostream* os) { *os << s.name; }

std::vector<TakeStyle> TakeStyles() {
  // The strings are shared because the lambdas outlive this function and each must meet the same
  // buffer again on its next call. Each style has a buffer of its own.
  auto reused = std::make_shared<std::string>();
  auto scribbled = std::make_shared<std::string>();
  auto cleared = std::make_shared<std::string>();
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  return {
      {"FreshStringEachTime",
       [](AsioSocket& s) {
         std::string part;
         s.GetData(part);
         return part;
       }},
      {"StringKeptAsHandedOver",
       [reused](AsioSocket& s) {
         // The string returns to the next GetData still full of old data, while the caller gets a
         // copy.
         s.GetData(*reused);
         return *reused;
       }},
      // Longer than any read: the room is always there already.
      {"StringScribbledOver",
       [scribbled](AsioSocket& s) {
         // If the filler counted as data, the result would be longer than the announced size or
         // hold '#' where the pattern has something else.
         scribbled->assign(200000, '#');
         s.GetData(*scribbled);
         return *scribbled;
       }},
      {"StringClearedAfterUse",
       [cleared](AsioSocket& s) {
         s.GetData(*cleared);
         std::string part = *cleared;
         // clear empties the string but normally keeps its allocation, so the next call hands over
         // room without content, unlike the two styles above.
         cleared->clear();
         return part;
       }},
      {"VectorPrefilled",
       [bytes](AsioSocket& s) {
         // 0x23 is '#', as above, but through the byte vector overload of GetData.
         bytes->assign(70000, 0x23);
         s.GetData(*bytes);
         return std::string(bytes->begin(), bytes->end());
       }},
  };
}

class AsioSocketTakeTest : public AsioSocketTest, public ::testing::WithParamInterface<TakeStyle> {};

// Bursts (read straight into the inbox) and lone short lines (read through
// the loop's scratch buffer) alternate, with reads on both sides of the
// sizes where the socket changes between the two.
TEST_P(AsioSocketTakeTest, BurstsAndLinesArriveExact) {
  ConnectTo(peer, *socket);
  std::string handed;
  std::uint64_t announced = 0;
  bool sizesMatch = true;
  events.takeData = false;
  events.onData = [&](std::size_t n) {
    announced += n;
    const std::string part = GetParam().take(*socket);
    // Checked for every arrival, as a total alone would hide one short take made up by the next.
    sizesMatch = sizesMatch && part.size() == n;
    handed += part;
  };
  std::string all;
  unsigned seed = 0;
  auto send = [&](std::size_t size) {
    // A new seed for each piece makes equal sizes carry different bytes, so leftovers of an
    // earlier piece cannot pass as the current one.
    std::string piece = Pattern(size, ++seed);
    all += piece;
    peer.Last().Send(std::move(piece));
  };
  auto quietLines = [&] {
    // Each line is awaited before the next is sent, so pieces do not merge into a burst. The sizes
    // 4095, 4096 and 4097 stand on both sides of one boundary.
    for (std::size_t size : {1u, 40u, 4095u, 4096u, 4097u, 300u}) {
      send(size);
      ASSERT_TRUE(Wait([&] { return handed.size() == all.size(); }));
    }
  };
  // 3 MiB and 1 MiB are long streams; 65535, 65536 and 65537 straddle the second boundary. The
  // quiet lines after each burst make the socket change its way of reading in both directions.
  for (std::size_t burst : {std::size_t{3} << 20, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                            std::size_t{1} << 20}) {
    send(burst);
    ASSERT_TRUE(Wait([&] { return handed.size() == all.size(); }));
    quietLines();
  }
  EXPECT_TRUE(handed == all) << "bytes reordered, changed or left over from the host's buffer";
  EXPECT_EQ(announced, all.size());
  EXPECT_TRUE(sizesMatch) << "an arrival's count differs from what GetData handed over";
}

INSTANTIATE_TEST_SUITE_P(Takes, AsioSocketTakeTest, ::testing::ValuesIn(TakeStyles()),
                         [](const auto& info) { return std::string(info.param.name); });

struct SendCase {
  const char* name;
  std::vector<std::size_t> blocks;  // sizes of the SendData calls, made back to back
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class AsioSocketSendTest : public AsioSocketTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(AsioSocketSendTest, ProgressAddsUpAndEverythingArrives) {
  ConnectTo(peer, *socket);
  std::string sent;
  // The loop does not run between these calls, so the whole total is queued before the first
  // notification can come.
  for (std::size_t i = 0; i < GetParam().blocks.size(); ++i) {
    const std::string block = Pattern(GetParam().blocks[i], static_cast<unsigned>(i));
    socket->SendData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    sent += block;
  }
  ASSERT_TRUE(Wait([&] { return peer.Last().received.size() >= sent.size() && events.completes > 0; }));
  EXPECT_TRUE(peer.Last().received == sent) << "the peer received other bytes";

  ASSERT_FALSE(events.progress.empty());
  std::uint64_t previous = 0;
  // With the total fixed beforehand, sent plus remaining is the same in every report, and sent
  // grows strictly, so no report is repeated or empty. MixedSizes, for example, adds up to 4264322
  // bytes and must end with the pair (4264322, 0).
  for (const auto& [done, remaining] : events.progress) {
    EXPECT_GT(done, previous);
    EXPECT_EQ(done + remaining, sent.size());
    previous = done;
  }
  const std::pair<std::uint64_t, std::uint64_t> last{sent.size(), 0};
  EXPECT_EQ(events.progress.back(), last);
  // One completion stands for the drained queue, not one for each SendData, and it follows the
  // last progress report.
  EXPECT_EQ(events.completes, 1);
  EXPECT_EQ(events.log.back(), "complete");
}

INSTANTIATE_TEST_SUITE_P(Shapes, AsioSocketSendTest,
                         ::testing::Values(SendCase{"OneBlockOf16MiB", {16u << 20}},
                                           SendCase{"ManyShortLines", std::vector<std::size_t>(20000, 40)},
                                           SendCase{"MixedSizes", {10, 3u << 20, 1, 70000, 5, 1u << 20, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of `content` on disk, open for reading; removed with the object.
class OpenFile {
 public:
  // mkstemp writes the chosen name over the X characters, hence the writable string. After the
  // write the file position is at the end, so a range sent from here arrives only if it is read at
  // its own offset.
  explicit OpenFile(const std::string& content) {
    std::string name = (std::filesystem::temp_directory_path() / "tavlo-send-file-XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    path_ = name;
    EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }
  ~OpenFile() {
    Close();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }
  // Can be called early by a test and again by the destructor. Setting -1 keeps the second call
  // from closing a descriptor that has been given the same number in the meantime.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Ranges of a file go out in their place among the data, also when the host
// closes its descriptor at once, and their bytes count in the progress.
TEST_F(AsioSocketTest, SendFileRangesKeepTheirPlaceAmongData) {
  ConnectTo(peer, *socket);
  const std::string content = Pattern(5u << 20, 7);
  OpenFile file(content);
  std::string expected;
  const auto data = [&](const std::string& text) {
    socket->SendData(text);
    expected += text;
  };
  // Sends a range and adds the same bytes to `expected`, so the order of calls is also the order
  // in which the peer must receive them.
  const auto range = [&](std::size_t offset, std::size_t length) {
    socket->SendFile(file.Fd(), offset, length);
    expected += content.substr(offset, length);
  };
  data("head\r\n");
  range(100, 3u << 20);
  // Starts at 3145828, exactly where the range before it ends, so a byte lost or sent twice at the
  // seam would shift all that follows.
  range(100 + (3u << 20), 500000);  // the next range of the same file
  data("middle\r\n");
  range(0, 10);
  // The last byte of the file, at offset 5242879: a range that touches the end is still within it.
  range(content.size() - 1, 1);
  // An empty range adds no bytes and must not hold up what is queued behind it.
  range(5, 0);
  // Closed before the loop has run, so the socket cannot depend on this descriptor for what is
  // still queued.
  file.Close();
  data("tail\r\n");
  ASSERT_TRUE(Wait([&] { return peer.Last().received.size() >= expected.size() && events.completes > 0; }));
  EXPECT_TRUE(peer.Last().received == expected) << "the peer received other bytes";
  ASSERT_FALSE(events.progress.empty());
  // Data and file bytes count alike: 20 bytes of text and 3645739 from the file give a final pair
  // of (3645759, 0).
  const std::pair<std::uint64_t, std::uint64_t> last{expected.size(), 0};
  EXPECT_EQ(events.progress.back(), last);
  EXPECT_EQ(socket->BytesUnsent(), 0u);
}

// What cannot be sent from the file is refused in the call, or copied.
TEST_F(AsioSocketTest, SendFileRefusesRangesPastTheEndAndDescriptorsWithoutOffsets) {
  EXPECT_THROW(socket->SendFile(0, 0, 1), std::system_error) << "not connected";
  ConnectTo(peer, *socket);
  const std::string content = Pattern(1000);
  OpenFile file(content);
  // 900 + 101 is 1001, one byte past the end of the 1000 byte file. The next call starts beyond
  // the end altogether.
  EXPECT_THROW(socket->SendFile(file.Fd(), 900, 101), std::system_error);
  EXPECT_THROW(socket->SendFile(file.Fd(), 1001, 1), std::system_error);
  // A refused range leaves nothing in the queue, not even the part that does exist.
  EXPECT_EQ(socket->BytesUnsent(), 0u);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // The pipe has the 11 bytes ready, so the refusal below is due to the kind of descriptor and not
  // to missing data.
  ASSERT_EQ(::write(pipeEnds[1], "from a pipe", 11), 11);
  ::close(pipeEnds[1]);
  EXPECT_THROW(socket->SendFile(pipeEnds[0], 0, 11), std::system_error) << "a pipe has no offsets to read at";
  ::close(pipeEnds[0]);
  // The whole file from first to last byte is within range, and its arrival shows that the
  // refusals did not harm the connection.
  socket->SendFile(file.Fd(), 0, 1000);
  ASSERT_TRUE(Wait([&] { return peer.Last().received.size() >= content.size(); }));
  EXPECT_TRUE(peer.Last().received == content);
  EXPECT_EQ(socket->State(), SocketState::Connected);
}

TEST_F(AsioSocketTest, AFileCutShortWhileItIsSentEndsTheConnectionWithAnError) {
  ConnectTo(peer, *socket);
  OpenFile file(Pattern(6u << 20));
  socket->SendFile(file.Fd(), 0, 6u << 20);
  // The range was valid when it was queued; the file loses its content before the loop has had a
  // turn to send the rest.
  ASSERT_EQ(::ftruncate(file.Fd(), 0), 0);
  ASSERT_TRUE(Wait([&] { return !events.errors.empty(); }));
  EXPECT_EQ(socket->State(), SocketState::Error);
  // Some bytes may already have left, so the check is only that the promised length did not
  // arrive. The peer cannot be given the missing bytes, which is why the connection ends.
  EXPECT_LT(peer.Last().received.size(), 6u << 20);
}

TEST_F(AsioSocketTest, CloseStillSendsAQueuedFileRange) {
  ConnectTo(peer, *socket);
  const std::string content = Pattern(6u << 20, 3);
  OpenFile file(content);
  socket->SendFile(file.Fd(), 0, content.size());
  // Descriptor and socket are both closed by the host before the loop runs again; the range still
  // has to go out whole, with the end of the stream after it.
  file.Close();
  socket->Close();
  PeerConnection& far = peer.Last();
  ASSERT_TRUE(Wait([&] { return far.eof; })) << "received " << far.received.size() << " bytes";
  EXPECT_TRUE(far.received == content);
}

TEST_F(AsioSocketTest, CloseStillSendsQueuedDataAndRaisesNothingMore) {
  ConnectTo(peer, *socket);
  const std::string queued = Pattern(8u << 20) + "the last line\r\n";
  socket->SendData(queued);
  socket->Close();
  EXPECT_EQ(socket->State(), SocketState::Closed);
  EXPECT_EQ(socket->LocalPort(), 0);
  // Taken right after Close: whatever the log gains from here on would be a notification from a
  // closed socket.
  const auto logAtClose = events.log;

  PeerConnection& far = peer.Last();
  // Data arriving at the closed socket is the hard case. TCP commonly answers a close with unread
  // data by a reset, which could cost the peer the queued bytes; it must see a plain end and no
  // error.
  far.Send("nobody reads this\r\n");
  ASSERT_TRUE(Wait([&] { return far.eof; })) << "received " << far.received.size() << " bytes";
  EXPECT_EQ(far.received.size(), queued.size());
  EXPECT_TRUE(far.received == queued);
  EXPECT_FALSE(far.error) << far.error.message();
  Settle();
  EXPECT_EQ(events.log, logAtClose);
  EXPECT_TRUE(events.data.empty());
}

TEST_F(AsioSocketTest, DestroyingTheSocketStillSendsQueuedData) {
  ConnectTo(peer, *socket);
  const std::string queued = Pattern(2u << 20);
  socket->SendData(queued);
  // No Close beforehand: the destructor alone has to leave the queued bytes on their way.
  socket.reset();
  PeerConnection& far = peer.Last();
  ASSERT_TRUE(Wait([&] { return far.eof; }));
  EXPECT_TRUE(far.received == queued);
}

// The host may destroy a socket from inside any of its notifications.
TEST_F(AsioSocketTest, DestroyingTheSocketInsideItsOwnNotificationIsSafe) {
  struct Case {
    const char* when;
    // Sets up the hooks so that `destroy` is called from the notification under test; it runs
    // before the connection is started.
    std::function<void(AsioSocketTest&, Recorder&, std::function<void()>)> arm;
    bool refused = false;  // connect to a port nobody listens on
  };
  const std::vector<Case> cases = {
      {"connect", [](AsioSocketTest&, Recorder& r, std::function<void()> destroy) { r.onConnect = destroy; }},
      {"send progress",
       [](AsioSocketTest&, Recorder& r, std::function<void()> destroy) {
         // A send has to be queued first for progress to be reported, and 1 MiB makes it likely
         // that more is still waiting when the socket goes.
         r.onConnect = [&r] { r.socket->SendData(Pattern(1u << 20)); };
         r.onProgress = destroy;
       }},
      {"error", [](AsioSocketTest&, Recorder& r, std::function<void()> destroy) { r.onError = destroy; }, true},
      {"data",
       [](AsioSocketTest& t, Recorder& r, std::function<void()> destroy) {
         t.peer.greeting = "hello";
         r.onData = [destroy](std::size_t) { destroy(); };
       }},
      {"send complete",
       [](AsioSocketTest&, Recorder& r, std::function<void()> destroy) {
         r.onConnect = [&r] { r.socket->SendData("x"); };
         r.onComplete = destroy;
       }},
      {"peer close",
       [](AsioSocketTest& t, Recorder& r, std::function<void()> destroy) {
         t.peer.hangUp = true;
         r.onClose = destroy;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    // The peer is shared by all cases, so what an earlier case switched on is put back first.
    peer.greeting.clear();
    peer.hangUp = false;
    auto s = std::make_unique<AsioSocket>(loop.Context());
    Recorder r;
    Bind(s, r);
    bool destroyed = false;
    // Runs with the socket's own notification still on the call stack. The flag is set after reset
    // returns, so the wait below also shows that the destructor came to its end.
    c.arm(*this, r, [&] {
      s.reset();
      destroyed = true;
    });
    const std::size_t before = peer.connections.size();
    StartConnect(*s, c.refused ? FreeTcpPort() : peer.Port());
    ASSERT_TRUE(Wait([&] { return destroyed; }));
    // A refused connect never reached the peer, so there is no far end to look at.
    if (c.refused) continue;
    // The connection ends on our side: the peer sees its end.
    ASSERT_TRUE(Wait([&] { return peer.connections.size() > before && peer.Last().eof; }));
  }
}

TEST_F(AsioSocketTest, PeerCloseComesOnceAfterTheLastData) {
  ConnectTo(peer, *socket);
  const std::string words = Pattern(300000) + "last words";
  peer.Last().Send(words);
  peer.Last().ShutdownSend();
  ASSERT_TRUE(Wait([&] { return events.closes > 0; }));
  EXPECT_TRUE(events.data == words);
  EXPECT_EQ(events.log.back(), "close 8") << "the close comes after every arrival, in state Closing";
  // Gives a second close time to appear; one is expected, and the state stays Closing until the
  // host itself calls Close.
  Settle();
  EXPECT_EQ(events.closes, 1);
  EXPECT_EQ(socket->State(), SocketState::Closing);

  try {
    socket->SendData("too late");
    ADD_FAILURE() << "a send after the peer's close must throw";
  } catch (const std::system_error& e) {
    // The connection counts as gone for sending once the peer has ended its side, even before the
    // host has closed.
    EXPECT_EQ(e.code(), std::errc::not_connected);
  }
  socket->Close();
  EXPECT_EQ(socket->State(), SocketState::Closed);
}

TEST_F(AsioSocketTest, PeerResetIsAnErrorAfterTheDataBeforeIt) {
  ConnectTo(peer, *socket);
  peer.Last().Send("before the reset");
  // The data has to be in hand before the reset, because a reset can throw away bytes that wait
  // unread in the receiving system.
  ASSERT_TRUE(Wait([&] { return events.data == "before the reset"; }));
  peer.Last().Reset();
  ASSERT_TRUE(Wait([&] { return !events.errors.empty(); }));
  // The number is the plain errno value, while the code compares equal both to the library's own
  // error and to the matching standard condition.
  EXPECT_EQ(events.errors.front().number, ECONNRESET);
  EXPECT_EQ(events.errors.front().description, "Connection reset by peer");
  EXPECT_EQ(events.errors.front().code, tavlo::Errc::Reset);
  EXPECT_EQ(events.errors.front().code, std::errc::connection_reset) << "the code is also the standard condition";
  EXPECT_EQ(events.log.back(), "error 9");
  Settle();
  EXPECT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.closes, 0);
}

TEST_F(AsioSocketTest, ResetDuringALargeSendIsOneError) {
  ConnectTo(peer, *socket);
  // 32 MiB, sent to a peer that resets before the loop runs again, leaves a write and a read that
  // can both fail on the same reset.
  socket->SendData(Pattern(32u << 20));
  peer.Last().Reset();
  ASSERT_TRUE(Wait([&] { return !events.errors.empty(); }));
  const int number = events.errors.front().number;
  // Which one is seen depends on whether the read or the write meets the reset first.
  EXPECT_TRUE(number == ECONNRESET || number == EPIPE) << events.errors.front().description;
  Settle();
  EXPECT_EQ(events.errors.size(), 1u) << "the read and the write side both failed; one error is enough";
  EXPECT_EQ(events.completes, 0);
  EXPECT_EQ(socket->State(), SocketState::Error);
  socket->Close();
  EXPECT_EQ(socket->State(), SocketState::Closed);
}

TEST_F(AsioSocketTest, FailedConnectsReportAnErrorAndLeaveTheSocketReusable) {
  struct Case {
    std::string host;
    std::uint16_t port;
    int number;
    std::string description;  // a prefix of the expected text
    tavlo::Errc code;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", FreeTcpPort(), ECONNREFUSED, "Connection refused", tavlo::Errc::Refused},
      {"tavlo-nowhere.invalid", 6667, 0, "Host not found: tavlo-nowhere.invalid", tavlo::Errc::HostNotFound},
      {"", 6667, 0, "Host not found", tavlo::Errc::HostNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("host '" + c.host + "'");
    // Assigning in place keeps the recorder's address, which the socket still holds, but clears
    // its pointer back to the socket, so that is set again.
    events = Recorder{};
    events.socket = socket.get();
    StartConnect(*socket, c.port, c.host);
    EXPECT_EQ(socket->State(), SocketState::ResolvingHost);
    EXPECT_TRUE(events.log.empty()) << "Connect must return before anything is known";
    ASSERT_TRUE(Wait([&] { return !events.errors.empty(); }));
    EXPECT_EQ(events.log, std::vector<std::string>{"error 9"});
    EXPECT_EQ(events.errors.front().number, c.number);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test and
    // system specific endings do not matter.
    EXPECT_EQ(events.errors.front().description.rfind(c.description, 0), 0u) << events.errors.front().description;
    EXPECT_EQ(events.errors.front().code, c.code) << events.errors.front().code.message();
    socket->Close();
    EXPECT_EQ(socket->LastError().code, c.code) << "the error is kept through the close";
    ConnectTo(peer, *socket);
    // The log runs on from the failure, so it shows that the closed socket added nothing between
    // the error and the new connect.
    EXPECT_EQ(events.log, (std::vector<std::string>{"error 9", "connect"}));
    EXPECT_FALSE(socket->LastError().code) << "a new connection starts without an error";
    socket->Close();
  }
}

TEST_F(AsioSocketTest, ReusedSocketSeesNothingOfItsEarlierConnection) {
  Peer second(loop.Context());
  ConnectTo(peer, *socket);
  PeerConnection& old = peer.Last();
  socket->SendData("queued before the switch\r\n");
  socket->Close();
  ConnectTo(second, *socket);
  // Sent on the connection the socket has already left, so it must not turn up among the data of
  // the new one.
  old.Send("stale");
  second.Last().Send("fresh");
  ASSERT_TRUE(Wait([&] { return events.data == "fresh" && old.eof; }));
  // The line queued before the switch still reached the peer it was meant for, although the socket
  // was already in use for another connection.
  EXPECT_EQ(old.received, "queued before the switch\r\n");
  Settle();
  EXPECT_EQ(events.data, "fresh");
  EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "connect"), 2);
  EXPECT_EQ(events.completes, 0) << "the earlier connection's send completion leaked through";
}

TEST_F(AsioSocketTest, CloseInAnyStateNeverFailsAndSilencesTheSocket) {
  struct Case {
    const char* name;
    // Brings a new socket into the wanted state. An ASSERT that fails inside it only leaves the
    // lambda, which is why the state is checked again after the call.
    std::function<void(AsioSocket&)> reach;
    std::int16_t state;
  };
  const std::vector<Case> cases = {
      {"closed", [](AsioSocket&) {}, SocketState::Closed},
      {"resolving", [&](AsioSocket& s) { StartConnect(s, peer.Port()); }, SocketState::ResolvingHost},
      {"connected", [&](AsioSocket& s) { ConnectTo(peer, s); }, SocketState::Connected},
      {"listening",
       [&](AsioSocket& s) {
         s.SetListenAddress("127.0.0.1");
         s.SetLocalPort(0);
         s.Listen();
       },
       SocketState::Listening},
      {"peer closed",
       [&](AsioSocket& s) {
         ConnectTo(peer, s);
         peer.Last().ShutdownSend();
         ASSERT_TRUE(Wait([&] { return s.State() == SocketState::Closing; }));
       },
       SocketState::Closing},
      {"failed",
       [&](AsioSocket& s) {
         StartConnect(s, FreeTcpPort());
         ASSERT_TRUE(Wait([&] { return s.State() == SocketState::Error; }));
       },
       SocketState::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<AsioSocket>(loop.Context());
    Recorder r;
    Bind(s, r);
    c.reach(*s);
    ASSERT_EQ(s->State(), c.state);
    const auto logBefore = r.log;
    s->Close();
    EXPECT_EQ(s->State(), SocketState::Closed);
    // A second Close on a closed socket changes nothing and does not throw.
    s->Close();
    EXPECT_EQ(s->State(), SocketState::Closed);
    // An abandoned lookup, accept or read still completes in the loop after Close; none of that
    // may reach the recorder.
    Settle();
    EXPECT_EQ(r.log, logBefore);
  }
}

TEST_F(AsioSocketTest, PortsAndPreconditionsAreChecked) {
  // The first two lie just outside 0 to 65535. Cut down to 16 bits, 65536 would become 0 and -1
  // would become 65535, so a missing check would pass as a valid port.
  for (const std::int32_t bad : {-1, 65536, 1 << 30}) {
    SCOPED_TRACE(bad);
    for (const auto set : {&AsioSocket::SetRemotePort, &AsioSocket::SetLocalPort}) {
      try {
        ((*socket).*set)(bad);
        ADD_FAILURE() << "accepted port " << bad;
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
      }
    }
  }
  // Both ends of the allowed range are accepted; 0 as a local port asks the system to choose.
  socket->SetRemotePort(65535);
  socket->SetLocalPort(0);
  socket->SetLocalPort(4321);
  EXPECT_EQ(socket->RemotePort(), 65535);
  EXPECT_EQ(socket->LocalPort(), 4321) << "before listening, the port as set";

  const auto expectCode = [](const std::function<void()>& call, std::errc code) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), code) << e.what();
    }
  };
  expectCode([&] { socket->SendData("text"); }, std::errc::not_connected);
  const std::uint8_t byte = 1;
  expectCode([&] { socket->SendData(std::span<const std::uint8_t>(&byte, 1)); }, std::errc::not_connected);
  // No connection request is pending, so no id can be valid.
  expectCode([&] { socket->Accept(1); }, std::errc::invalid_argument);

  ConnectTo(peer, *socket);
  expectCode([&] { socket->Connect(); }, std::errc::already_connected);
  expectCode([&] { socket->Listen(); }, std::errc::already_connected);
  // The two refused calls must leave the existing connection as it was.
  EXPECT_EQ(socket->State(), SocketState::Connected);
}

TEST_F(AsioSocketTest, ListenOnATakenPortThrowsAndStaysClosed) {
  socket->SetListenAddress("127.0.0.1");
  // The fixture's peer is listening on this port, so the bind has to fail.
  socket->SetLocalPort(peer.Port());
  try {
    socket->Listen();
    ADD_FAILURE() << "listened on a port that is taken";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
  }
  EXPECT_EQ(socket->State(), SocketState::Closed);
  // The same socket is used again, so the failed attempt must not have left anything open behind
  // it.
  socket->SetLocalPort(0);
  socket->Listen();
  EXPECT_EQ(socket->State(), SocketState::Listening);
  EXPECT_NE(socket->LocalPort(), 0);
}

TEST_F(AsioSocketTest, AcceptTakesTheRequestedConnectionAndStopsListening) {
  socket->SetListenAddress("127.0.0.1");
  socket->SetLocalPort(0);
  socket->Listen();
  const std::int32_t port = socket->LocalPort();
  ASSERT_NE(port, 0);
  events.onRequest = [&](std::int32_t id) {
    // Close ends the listening first, yet the pending request must outlive it until the
    // notification returns, or the Accept below would find no such id.
    socket->Close();
    socket->Accept(id);
  };

  auto client = std::make_unique<AsioSocket>(loop.Context());
  Recorder clientEvents;
  Bind(client, clientEvents);
  StartConnect(*client, static_cast<std::uint16_t>(port));
  ASSERT_TRUE(Wait([&] { return clientEvents.connects == 1 && socket->State() == SocketState::Connected; }));
  EXPECT_EQ(events.requests.size(), 1u);
  // An accepted connection keeps the port that was listened on, and each side's remote port is the
  // other's local one.
  EXPECT_EQ(socket->LocalPort(), port);
  EXPECT_EQ(socket->RemotePort(), client->LocalPort());

  client->SendData("ident query\r\n");
  socket->SendData("ident reply\r\n");
  ASSERT_TRUE(Wait([&] { return events.data == "ident query\r\n" && clientEvents.data == "ident reply\r\n"; }));
  EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "connect"), 0) << "an accepted connection is not a connect";

  auto late = std::make_unique<AsioSocket>(loop.Context());
  Recorder lateEvents;
  Bind(late, lateEvents);
  StartConnect(*late, static_cast<std::uint16_t>(port));
  ASSERT_TRUE(Wait([&] { return !lateEvents.errors.empty(); })) << "the port should no longer listen";
  EXPECT_EQ(lateEvents.errors.front().number, ECONNREFUSED);
}

TEST_F(AsioSocketTest, RequestsNotAcceptedAreClosedAndListeningGoesOn) {
  socket->SetListenAddress("127.0.0.1");
  socket->SetLocalPort(0);
  socket->Listen();
  std::vector<std::unique_ptr<AsioSocket>> clients;
  std::vector<std::unique_ptr<Recorder>> recorders;
  // There is no onRequest hook here, so every request passes its notification without an Accept
  // and the client should see its connection closed.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<AsioSocket>(loop.Context()));
    recorders.push_back(std::make_unique<Recorder>());
    Bind(clients.back(), *recorders.back());
    StartConnect(*clients.back(), static_cast<std::uint16_t>(socket->LocalPort()));
  }
  ASSERT_TRUE(Wait([&] {
    return std::all_of(recorders.begin(), recorders.end(), [](const auto& r) { return r->closes == 1; });
  }));
  ASSERT_EQ(events.requests.size(), 3u);
  std::vector<std::int32_t> ids = events.requests;
  // Sorting puts equal ids side by side, which is where adjacent_find looks for them.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "request ids repeat";
  EXPECT_EQ(socket->State(), SocketState::Listening);
  for (const auto id : events.requests) {
    try {
      // An id is good only while its notification runs; the connection behind it has been closed
      // since.
      socket->Accept(id);
      ADD_FAILURE() << "request " << id << " outlived its notification";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
  }
}

TEST_F(AsioSocketTest, DestroyingAListenerInsideARequestClosesThatRequest) {
  socket->SetListenAddress("127.0.0.1");
  socket->SetLocalPort(0);
  socket->Listen();
  events.onRequest = [&](std::int32_t) { socket.reset(); };
  auto client = std::make_unique<AsioSocket>(loop.Context());
  Recorder clientEvents;
  Bind(client, clientEvents);
  // The port is read before the loop runs again, while the listener still exists. The hook
  // destroys it as soon as the request is reported.
  StartConnect(*client, static_cast<std::uint16_t>(socket->LocalPort()));
  ASSERT_TRUE(Wait([&] { return clientEvents.closes == 1; }));
  EXPECT_EQ(socket, nullptr);
}

TEST_F(AsioSocketTest, PumpInsideANotificationDeliversOtherArrivals) {
  auto other = std::make_unique<AsioSocket>(loop.Context());
  Recorder otherEvents;
  Bind(other, otherEvents);
  ConnectTo(peer, *socket);
  PeerConnection& mine = peer.Last();
  ConnectTo(peer, *other);
  PeerConnection& theirs = peer.Last();

  bool nestedOther = false, nestedMine = false, inside = false;
  // Records whether this arrival came while the first socket's hook was still pumping; `inside` is
  // true only then.
  otherEvents.onData = [&](std::size_t) { nestedOther = inside; };
  // The first call has already taken "one". It makes both peers send and pumps until all is there;
  // the arrival of "two" enters this hook again, sets nestedMine and returns at once instead of
  // pumping deeper.
  events.onData = [&](std::size_t) {
    if (inside) {
      nestedMine = true;
      return;
    }
    inside = true;
    mine.Send("two");
    theirs.Send("other");
    // The outer Wait cannot end while this handler runs, so the inner loop needs a deadline of its
    // own.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((events.data != "onetwo" || otherEvents.data != "other") && std::chrono::steady_clock::now() < deadline)
      loop.Pump();
    inside = false;
  };
  mine.Send("one");
  ASSERT_TRUE(Wait([&] { return events.data == "onetwo" && otherEvents.data == "other"; }));
  EXPECT_TRUE(nestedOther);
  EXPECT_TRUE(nestedMine) << "the socket's own next arrival can come inside a pump";
}

// A peer that takes the connection and never reads from it.
class DeafPeer {
 public:
  explicit DeafPeer(asio::io_context& io) : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Accepts a single connection and keeps the socket open without a read, so the system's
    // buffers fill up and the sender's queue begins to grow.
    acceptor_.async_accept([this](std::error_code e, tcp::socket s) {
      if (!e) accepted.push_back(std::move(s));
    });
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::vector<tcp::socket> accepted;

 private:
  tcp::acceptor acceptor_;
};

TEST_F(AsioSocketTest, SendQueueNeverPassesItsLimitAndPassingItCutsTheConnection) {
  constexpr std::uint64_t kLimit = 256 * 1024;
  constexpr std::size_t kBlock = 10000;
  DeafPeer deaf(loop.Context());
  socket->SetLimits({.sendQueueLimit = kLimit});
  StartConnect(*socket, deaf.Port());
  ASSERT_TRUE(Wait([&] { return events.connects == 1 && !deaf.accepted.empty(); }));

  // Fill the kernel's buffers, then the queue, until a send is refused.
  const std::string block = Pattern(kBlock);
  std::uint64_t mostUnsent = 0, unsentBeforeRefusal = 0;
  bool refused = false;
  // The bound of 20000 blocks, 200 MB in all, ends the test if the limit never takes effect.
  for (int i = 0; i < 20000 && !refused; ++i) {
    // Read before each send, so after the loop it holds what was waiting when the refused block
    // came.
    unsentBeforeRefusal = socket->BytesUnsent();
    socket->SendData(block);
    refused = socket->State() == SocketState::Error;
    if (!refused) mostUnsent = std::max(mostUnsent, socket->BytesUnsent());
    // Now and then the loop gets a turn, so the socket can pass data on and the refusal is not
    // just the result of a loop that never ran.
    if (i % 16 == 0) loop.Pump();
  }
  ASSERT_TRUE(refused) << "a peer that never reads took " << mostUnsent << " queued bytes";
  EXPECT_LE(mostUnsent, kLimit);
  // The limit is 262144 bytes. With 260000 waiting, another 10000 would make 270000 and is
  // refused; with 250000 waiting it would still fit.
  EXPECT_GT(unsentBeforeRefusal + kBlock, kLimit) << "refused before the limit was reached";
  // The state changes inside the refused call, but the host hears of it later, so a notification
  // never interrupts code that is in the middle of sending.
  EXPECT_TRUE(events.errors.empty()) << "the error comes from the loop, not inside SendData";
  EXPECT_EQ(socket->BytesUnsent(), 0u) << "the queue went with the connection";
  EXPECT_THROW(socket->SendData("more"), std::system_error);

  ASSERT_TRUE(Wait([&] { return !events.errors.empty(); }));
  const SocketError& error = events.errors.front();
  EXPECT_EQ(error.code, tavlo::Errc::SendQueueFull);
  EXPECT_EQ(error.description.rfind("Send queue full: ", 0), 0u) << error.description;
  EXPECT_NE(error.description.find(std::to_string(kLimit)), std::string::npos) << error.description;
  EXPECT_EQ(socket->LastError().code, tavlo::Errc::SendQueueFull);
  Settle();
  EXPECT_EQ(events.log.back(), "error 9") << "nothing follows the error";
  EXPECT_EQ(events.errors.size(), 1u);

  // The connection is gone from our side: the peer reads to its end.
  tcp::socket& far = deaf.accepted.front();
  std::error_code readError;
  std::array<char, 65536> sink;
  // Plain blocking reads without the loop: they drain what the system had buffered and then meet
  // the end or a reset, provided our side has really closed the connection.
  for (int i = 0; i < 100000 && !readError; ++i) far.read_some(asio::buffer(sink), readError);
  EXPECT_TRUE(readError == asio::error::eof || readError == asio::error::connection_reset) << readError.message();

  socket->Close();
  ConnectTo(peer, *socket);
  EXPECT_FALSE(socket->LastError().code);
}

TEST_F(AsioSocketTest, OneSendLargerThanTheLimitIsTakenWholeWhenNothingWaits) {
  // The block below is 64 times this limit. It is taken because the queue is empty, so the limit
  // acts on data piling up and not on the size of a single send.
  socket->SetLimits({.sendQueueLimit = 64 * 1024});
  ConnectTo(peer, *socket);
  const std::string big = Pattern(4u << 20);
  socket->SendData(big);
  EXPECT_EQ(socket->State(), SocketState::Connected);
  ASSERT_TRUE(Wait([&] { return peer.Last().received.size() >= big.size() && events.completes == 1; }));
  EXPECT_TRUE(peer.Last().received == big);
  EXPECT_TRUE(events.errors.empty());
}

// A listener whose backlog is full drops further SYNs: the connect would
// wait for the kernel's retries (about two minutes) without a deadline.
TEST_F(AsioSocketTest, AConnectNobodyAnswersTimesOutWithItsOwnCode) {
  tcp::acceptor full(loop.Context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), false);
  // The constructor already listens with the default backlog; calling listen again shrinks it, and
  // nothing ever accepts from it.
  full.listen(0);
  std::vector<tcp::socket> fillers;
  // These connections take the few places there are, and Settle gives them time to get there
  // before the connect under test.
  for (int i = 0; i < 4; ++i) {
    fillers.emplace_back(loop.Context());
    fillers.back().async_connect(full.local_endpoint(), [](std::error_code) {});
  }
  Settle();
  // Short enough for a test, and the same value has to appear in the error text below.
  socket->SetLimits({.connectTimeout = 300ms});
  StartConnect(*socket, full.local_endpoint().port());
  ASSERT_TRUE(Wait([&] { return !events.errors.empty() || events.connects > 0; }));
  ASSERT_EQ(events.connects, 0) << "the backlog was not full: the test cannot show a timeout here";
  EXPECT_EQ(events.errors.front().code, tavlo::Errc::TimedOut);
  EXPECT_EQ(events.errors.front().code, std::errc::timed_out);
  EXPECT_EQ(events.errors.front().description,
            "Connect timed out: no connection to 127.0.0.1 port " + std::to_string(full.local_endpoint().port()) +
                " after 300 ms");
  EXPECT_EQ(events.log, std::vector<std::string>{"error 9"});
  Settle();
  EXPECT_EQ(events.errors.size(), 1u);
  socket->Close();
  // The abandoned attempt must not stop the same socket from making a new connection.
  ConnectTo(peer, *socket);
}

TEST_F(AsioSocketTest, ATlsHandshakeThePeerNeverAnswersTimesOut) {
  socket->SetLimits({.handshakeTimeout = 300ms});
  socket->SetTls(true);
  // The peer takes the TCP connection and only reads, so the handshake starts but gets no answer.
  StartConnect(*socket, peer.Port());
  ASSERT_TRUE(Wait([&] { return !events.errors.empty() || events.connects > 0; }));
  // The TCP connection alone is not reported as a connect; with TLS that has to wait for the
  // handshake.
  ASSERT_EQ(events.connects, 0);
  EXPECT_EQ(events.errors.front().code, tavlo::Errc::TimedOut);
  EXPECT_EQ(events.errors.front().description, "TLS handshake failed: timed out after 300 ms");
  ASSERT_FALSE(peer.connections.empty());
  ASSERT_TRUE(Wait([&] { return peer.Last().eof; })) << "the TCP connection is closed with the attempt";
  Settle();
  EXPECT_EQ(events.errors.size(), 1u);
}

// A host that pumps from inside every arrival, and answers each, while a
// burst of many megabytes comes in: the nested pumps must never end Run().
// Only the test's Stop does, once everything has arrived (or, failing, a
// guard timer long after).
// A connection that reads again at once while data keeps coming still
// gives the loop back between turns. Two senders on threads of their own
// and a slow host keep both connections' receive queues full, so a
// connection that read on while there is data would take its whole flood
// before the other's first byte.
TEST_F(AsioSocketTest, TwoFloodsFromOutsideTheLoopTakeTurns) {
  tcp::acceptor listener(loop.Context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto second = std::make_unique<AsioSocket>(loop.Context());
  Recorder secondEvents;
  Bind(second, secondEvents);
  std::vector<tcp::socket> senders;
  for (AsioSocket* s : {socket.get(), second.get()}) {
    StartConnect(*s, listener.local_endpoint().port());
    ASSERT_TRUE(Wait([&] { return s->State() == SocketState::Connected; }));
    // A blocking accept that returns at once, since the client is already connected. Doing it
    // inside the loop over the sockets keeps the senders in the same order.
    senders.push_back(listener.accept());
  }
  const std::string flood = Pattern(64u << 20, 5);
  // What the other connection had when the first of the two was whole.
  std::optional<std::size_t> otherAtFirstEnd;
  // Stores the other side's size only for the first flood to finish, since the optional is empty
  // just once. A value of 0 would mean that the other connection had no turn until then.
  const auto noteEnd = [&](const Recorder& done, const Recorder& other) {
    if (done.data.size() == flood.size() && !otherAtFirstEnd) otherAtFirstEnd = other.data.size();
  };
  // A host slower than the senders: the receive queues never run dry.
  const auto slowHost = [] {
    // Spins instead of sleeping, to hold the loop's thread for a short time at every arrival while
    // the senders refill the queues.
    const auto until = std::chrono::steady_clock::now() + 200us;
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  events.onData = [&](std::size_t) {
    noteEnd(events, secondEvents);
    slowHost();
  };
  secondEvents.onData = [&](std::size_t) {
    noteEnd(secondEvents, events);
    slowHost();
  };
  // Each thread writes to a socket of its own with blocking calls and only reads the flood they
  // share, so they need no lock.
  std::vector<std::thread> threads;
  for (tcp::socket& sender : senders)
    threads.emplace_back([&sender, &flood] {
      std::error_code ignored;
      asio::write(sender, asio::buffer(flood), ignored);
    });
  // Kept in a variable instead of asserted here: an early return would destroy threads that are
  // still joinable, which ends the program.
  const bool whole = Wait([&] { return events.data.size() >= flood.size() && secondEvents.data.size() >= flood.size(); });
  for (tcp::socket& sender : senders) {
    std::error_code ignored;
    sender.close(ignored);  // a sender still blocked ends now
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(events.data == flood);
  EXPECT_TRUE(secondEvents.data == flood);
  ASSERT_TRUE(otherAtFirstEnd.has_value());
  EXPECT_GT(*otherAtFirstEnd, 0u) << "one flood was read whole before the other's first byte";
}

TEST_F(AsioSocketTest, PumpingInsideEveryArrivalNeverEndsRun) {
  peer.echo = false;
  ConnectTo(peer, *socket);
  const std::string burst = Pattern(24u << 20);
  bool stoppedByTest = false, guardFired = false;
  events.onData = [&](std::size_t) {
    socket->SendData("PONG :x\r\n");
    loop.Pump();
    // When the nested pumps unwind, each outer call of this hook also finds the data complete; the
    // flag makes sure Stop is called just once.
    if (events.data.size() >= burst.size() && !stoppedByTest) {
      stoppedByTest = true;
      loop.Stop();
    }
  };
  // Turns a hang into a failure: without it, a burst that never completes would leave Run waiting
  // for ever.
  asio::steady_timer guard(loop.Context(), std::chrono::seconds(60));
  guard.async_wait([&](const std::error_code& error) {
    if (error) return;
    guardFired = true;
    loop.Stop();
  });
  peer.Last().Send(burst);
  // Run is called directly, not through Wait, so that its own early return would show in
  // stoppedByTest.
  loop.Run();
  EXPECT_TRUE(stoppedByTest) << "Run returned after " << events.data.size() << " of " << burst.size()
                             << " bytes without a Stop";
  EXPECT_FALSE(guardFired);
  EXPECT_TRUE(events.data == burst);
  guard.cancel();
}

TEST_F(AsioSocketTest, ReadingPausesWhileTheHostLeavesDataUnread) {
  ConnectTo(peer, *socket);
  events.takeData = false;
  std::uint64_t mostUnread = 0;
  events.onData = [&](std::size_t) { mostUnread = std::max(mostUnread, events.unread); };
  // Six times the limit, so the flood cannot be taken in without the host reading in between.
  const std::string flood = Pattern(6 * AsioSocket::kInboxLimit);
  peer.Last().Send(flood);
  ASSERT_TRUE(Wait([&] { return events.unread >= AsioSocket::kInboxLimit; }));
  // Gives a socket that failed to pause the time to read on and push the maximum past the bound.
  Settle();
  // A read may start while the inbox is just below its limit and then bring in one more chunk, so
  // the bound is the limit plus one chunk.
  EXPECT_LE(mostUnread, AsioSocket::kInboxLimit + AsioSocket::kReadChunk);
  // Emptying the inbox has to start the reading again, as nothing else here would wake the paused
  // connection.
  events.Take();
  events.takeData = true;
  ASSERT_TRUE(Wait([&] { return events.data.size() == flood.size(); }));
  EXPECT_TRUE(events.data == flood);
  EXPECT_LE(mostUnread, AsioSocket::kInboxLimit + AsioSocket::kReadChunk);
}

// Loopback IPv6 may be switched off in a container; the IPv4 tests cover the rest.
bool Ipv6Loopback(asio::io_context& io) {
  std::error_code error;
  tcp::acceptor probe(io);
  probe.open(tcp::v6(), error);
  if (!error) probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), error);
  return !error;
}

TEST_F(AsioSocketTest, ConnectsOverIpv6AndNamesMappedAddressesAsIpv4) {
  if (!Ipv6Loopback(loop.Context())) GTEST_SKIP() << "IPv6 loopback (::1) is not available on this machine";
  Peer six(loop.Context(), "::1");
  six.echo = true;
  ConnectTo(six, *socket, "::1");
  EXPECT_EQ(socket->LocalIP(), "::1");
  socket->SendData("over six");
  ASSERT_TRUE(Wait([&] { return events.data == "over six"; }));

  auto listener = std::make_unique<AsioSocket>(loop.Context());
  Recorder listenerEvents;
  Bind(listener, listenerEvents);
  listener->SetListenAddress("::");
  listener->SetLocalPort(0);
  listener->Listen();
  listenerEvents.onRequest = [&](std::int32_t id) {
    listener->Close();
    listener->Accept(id);
  };
  auto client = std::make_unique<AsioSocket>(loop.Context());
  Recorder clientEvents;
  Bind(client, clientEvents);
  StartConnect(*client, static_cast<std::uint16_t>(listener->LocalPort()), "127.0.0.1");
  ASSERT_TRUE(Wait([&] { return listener->State() == SocketState::Connected && clientEvents.connects == 1; }));
  EXPECT_EQ(listener->LocalIP(), "127.0.0.1");
  EXPECT_EQ(listener->RemoteHost(), "127.0.0.1");
}

}  // namespace
