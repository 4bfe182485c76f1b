// The Asio socket adapter with TLS against Python's ssl module on loopback:
// closing sends what was queued and then a close_notify, and a peer's end
// is a close however the peer ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "platform/asio_socket.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::platform::AsioSocket;
using tavlo::platform::TlsSettings;
using tavlo::testing::ChildProcess;
using tavlo::testing::RunUntil;
using tavlo::testing::TestCa;
namespace fs = std::filesystem;
namespace SocketState = tavlo::platform::SocketState;

constexpr const char* kPython = "/usr/bin/python3";

// One TLS connection, then exit. "read": store what arrives until the
// client's end and say how it ended; "echo": send back what arrives until
// the client's end; "notify"/"bare": send `count` pattern bytes, then end
// with a close_notify or with a bare TCP close.
constexpr const char* kPeer = R"(
import os, socket, ssl, sys
cert, key, port_file, out, mode, count = sys.argv[1:7]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
listener.settimeout(20)
raw, _ = listener.accept()
raw.settimeout(20)
tls = ctx.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
if mode == "read":
    end = "close_notify"
    with open(out + ".data", "wb") as data:
        try:
            while True:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                data.write(chunk)
        except ssl.SSLEOFError:
            end = "bare close"
    with open(out, "w") as f:
        f.write(end)
elif mode == "echo":
    try:
        while True:
            chunk = tls.recv(65536)
            if not chunk:
                break
            tls.sendall(chunk)
        tls.unwrap()
    except (ssl.SSLEOFError, ConnectionError):
        pass
    tls.close()
else:
    n = int(count)
    tls.sendall(bytes((i * 131 + i // 251) & 0xFF for i in range(n)))
    if mode == "notify":
        tls.unwrap()
    tls.close()
)";

// Has to stay the same formula as the Python peer's generator, since "notify" and "bare" send
// bytes that are compared with this. Byte 1 is 131, byte 2 is 262 & 0xff = 6, byte 251 is 113 + 1
// = 114. Without the i / 251 term the bytes would repeat every 256, and a chunk lost or swapped at
// such a distance would go unseen.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts what the socket reports and gathers the received bytes. The socket pointer must be set
// before data arrives, because OnDataArrival pulls the bytes through it.
struct Recorder : tavlo::platform::SocketEvents {
  AsioSocket* socket = nullptr;
  std::string data;
  int connects = 0, closes = 0;
  std::vector<std::string> errors;
  std::function<void()> onData;
  void OnConnect() override { ++connects; }
  void OnDataArrival(std::size_t) override {
    std::string chunk;
    socket->GetData(chunk);
    // Appended before onData runs: when onData pumps the loop, a nested arrival adds its later
    // bytes behind these, so data stays in stream order.
    data += chunk;
    if (onData) onData();
  }
  void OnClose() override { ++closes; }
  void OnError(const tavlo::platform::SocketError& error) override { errors.push_back(error.description); }
};

class TlsSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves ca null when a needed program is missing, which SetUp reads as the reason to skip.
    if (!TestCa::Available() || ::access(kPython, X_OK) != 0) return;
    ca = std::make_unique<TestCa>();
    certificate = ca->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before a test starts it.
    std::ofstream(ca->Dir() + "/peer.py") << kPeer;
  }
  static void TearDownTestSuite() { ca.reset(); }

  void SetUp() override {
    if (!ca) GTEST_SKIP() << "needs the openssl program and " << kPython;
    tls->AddTrustedCertificates(ca->CaFile());
    socket->SetEvents(&events);
    events.socket = socket.get();
  }

  // Starts the peer and connects to it with TLS.
  void Connect(const std::string& mode, std::size_t count = 0) {
    // Test name and mode keep the files of each peer apart. A port file left by another peer would
    // end the wait below at once and give a port nobody listens on.
    const std::string base =
        ca->Dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + mode;
    portFile = base + ".port";
    outFile = base + ".out";
    peer = std::make_unique<ChildProcess>(
        std::vector<std::string>{kPython, ca->Dir() + "/peer.py", certificate.certFile, certificate.keyFile, portFile,
                                 outFile, mode, std::to_string(count)},
        base + ".log");
    // The peer renames the port file into place once it is written, so existing means complete and
    // ReadFile below can't see half a number.
    ASSERT_TRUE(RunUntil(loop, [&] { return fs::exists(portFile); }, 10s)) << ReadFile(base + ".log");
    socket->SetTls(true);
    socket->SetRemoteHost("127.0.0.1");
    socket->SetRemotePort(std::stoi(ReadFile(portFile)));
    socket->Connect();
    // An error ends the wait too, so a failed handshake is reported at once and not after 10 s. A
    // failed ASSERT returns only from Connect, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(RunUntil(loop, [&] { return events.connects == 1 || !events.errors.empty(); }, 10s));
    ASSERT_EQ(events.connects, 1) << ::testing::PrintToString(events.errors);
  }
  // Keeps the loop running while it waits, as a closed socket may still have queued bytes to
  // deliver before the peer can finish. Returns false after 20 s.
  bool PeerExited() {
    return RunUntil(loop, [&] { return !peer->Running(); }, 20s);
  }

  static inline std::unique_ptr<TestCa> ca;
  static inline tavlo::testing::TestCertificate certificate;
  // Declared before the socket, which is built on its context, so it is destroyed after it.
  AsioEventLoop loop;
  std::shared_ptr<TlsSettings> tls = std::make_shared<TlsSettings>();
  std::unique_ptr<AsioSocket> socket = std::make_unique<AsioSocket>(loop.Context(), tls);
  Recorder events;
  std::unique_ptr<ChildProcess> peer;
  std::string portFile, outFile;
};

TEST_F(TlsSocketTest, CloseSendsEverythingQueuedThenAnnouncesTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Connect("read"));
  EXPECT_TRUE(socket->Tls());
  const std::string bytes = Pattern(3 * 1024 * 1024 + 17);
  // 48 sends of 64 KiB and a last one of 17 bytes, where substr cuts the piece at the end.
  for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024)
    socket->SendData(std::string_view(bytes).substr(at, 64 * 1024));
  socket->Close();  // at once, with megabytes still queued
  EXPECT_EQ(socket->State(), SocketState::Closed);
  ASSERT_TRUE(PeerExited());
  // The peer turns off suppress_ragged_eofs, so a TCP end without close_notify raises SSLEOFError
  // there and writes "bare close" instead.
  EXPECT_EQ(ReadFile(outFile), "close_notify");
  const std::string received = ReadFile(outFile + ".data");
  EXPECT_EQ(received.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data.
  EXPECT_TRUE(received == bytes) << "the bytes arrived changed";
  EXPECT_TRUE(events.errors.empty());
  EXPECT_EQ(events.closes, 0) << "a local close raises nothing";
}

TEST_F(TlsSocketTest, APeersEndIsOneCloseWithOrWithoutItsCloseNotify) {
  for (const std::string mode : {"notify", "bare"}) {
    SCOPED_TRACE(mode);
    // Each mode gets its own connection, so SetUp's wiring is repeated for the new socket. The TLS
    // settings are shared and still hold the test CA.
    socket = std::make_unique<AsioSocket>(loop.Context(), tls);
    events = Recorder{};
    socket->SetEvents(&events);
    events.socket = socket.get();
    const std::size_t size = 1024 * 1024 + 5;
    ASSERT_NO_FATAL_FAILURE(Connect(mode, size));
    ASSERT_TRUE(RunUntil(loop, [&] { return events.closes > 0 || !events.errors.empty(); }, 10s));
    // The condition is never true, so this runs the loop for the full 100 ms, in which a second
    // close or a late error would show up.
    RunUntil(loop, [] { return false; }, 100ms);
    EXPECT_EQ(events.closes, 1);
    EXPECT_TRUE(events.errors.empty()) << ::testing::PrintToString(events.errors);
    EXPECT_EQ(events.data.size(), size);
    EXPECT_TRUE(events.data == Pattern(size));
    // After the peer's end the socket stays in Closing until the local Close.
    EXPECT_EQ(socket->State(), SocketState::Closing);
    socket->Close();
    ASSERT_TRUE(PeerExited());
  }
}

// Megabytes both ways at once, in sizes around OpenSSL's records and
// buffers, a file range among them (copied: TLS has no sendfile), with the
// host pumping the loop inside every arrival: every byte comes back in order.
TEST_F(TlsSocketTest, EchoedBurstsComeBackExactWhileTheHostPumpsInsideArrivals) {
  ASSERT_NO_FATAL_FAILURE(Connect("echo"));
  const std::string bytes = Pattern(6 * 1024 * 1024 + 3);
  const std::string path = outFile + ".file";
  std::ofstream(path, std::ios::binary) << bytes.substr(0, 1024 * 1024);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string sent;
  // A TLS record holds at most 16384 bytes of plaintext, so 16 * 1024 fills one and one byte more
  // needs a second.
  const std::size_t sizes[] = {1, 16 * 1024, 16 * 1024 + 1, 100, 64 * 1024, 300 * 1024, 5};
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::string_view piece = std::string_view(bytes).substr(at, sizes[k % std::size(sizes)]);
    socket->SendData(piece);
    sent += piece;
    at += piece.size();
    // k == 20 ends the third round of seven sizes, 3 * 405611 = 1216833 bytes in, so the file
    // range lies between ordinary sends and must keep its place.
    if (k == 20) {
      socket->SendFile(::fileno(file), 1000, 200000);
      sent += bytes.substr(1000, 200000);
    }
  }
  // Closed before the loop runs again, so the queued range can't depend on the descriptor staying
  // open.
  std::fclose(file);
  int pumps = 0;
  events.onData = [&] {
    ++pumps;
    loop.Pump();
  };
  // With >= a surplus byte also ends the wait, and the exact size check below then reports it.
  ASSERT_TRUE(RunUntil(loop, [&] { return events.data.size() >= sent.size() || !events.errors.empty(); }, 20s))
      << events.data.size() << " of " << sent.size();
  EXPECT_TRUE(events.errors.empty()) << ::testing::PrintToString(events.errors);
  EXPECT_EQ(events.data.size(), sent.size());
  EXPECT_TRUE(events.data == sent) << "the echoed bytes differ";
  EXPECT_GT(pumps, 0);
  socket->Close();
  ASSERT_TRUE(PeerExited());
}

}  // namespace
