#pragma once
// Small servers of our own on 127.0.0.1 for fault and load tests, and a look
// at this process's memory.
//
// A ScriptedPeer accepts connections on a thread of its own and plays one
// script per connection: send half a line and hang up, flood, reset. Every
// blocking step is bounded by a deadline and by the peer's stop flag, so a
// failing test never leaves the thread behind.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavlo::reliability {

class ScriptedPeer;

// One accepted connection, seen from the server's side.
class PeerConnection {
 public:
  PeerConnection(int fd, ScriptedPeer& owner);
  ~PeerConnection();  // an orderly close, unless Reset() came first
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Sends every byte; false when the connection broke, the peer was told to
  // stop, or `timeout` passed with the other side not reading.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads until `wanted` has been seen in what arrived, the other side ends,
  // or `timeout` passes. Everything read is kept in Received().
  bool ReadUntil(std::string_view wanted, std::chrono::milliseconds timeout);
  // Reads until at least `count` bytes have arrived in total.
  bool ReadAtLeast(std::size_t count, std::chrono::milliseconds timeout);
  const std::string& Received() const { return received_; }
  // Waits until the other side's kernel has acknowledged every byte we sent,
  // so what we sent sits in its receive buffer (or was read already).
  bool WaitAllAcknowledged(std::chrono::milliseconds timeout);
  // FIN: the other side reads what was sent, then the end.
  void Close();
  // RST (SO_LINGER 0): whatever we had not sent yet is thrown away.
  void Reset();
  // Something the test should fail on (ScriptedPeer::Problems).
  void Note(std::string problem);

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  int fd_;
  ScriptedPeer& owner_;
  std::string received_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // Listens on 127.0.0.1 at once; the n-th accepted connection runs
  // scripts[n] and is closed when it returns. Connections beyond the scripts
  // are accepted and closed at once.
  explicit ScriptedPeer(std::vector<Script> scripts);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Connections whose script has returned.
  int Finished() const { return finished_.load(); }
  // What went wrong inside the scripts, for test output.
  std::vector<std::string> Problems() const;
  void Note(std::string problem);
  bool Stopping() const { return stop_.load(); }

 private:
  void Serve();

  std::vector<Script> scripts_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> finished_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> problems_;
  std::thread thread_;
};

// A port on 127.0.0.1 that accepts no connection and refuses none: its
// listener's queue is full, so the kernel drops every new SYN and a connect
// waits until the TCP connect timeout, as towards a host that is down.
class BlackHolePort {
 public:
  BlackHolePort();
  ~BlackHolePort();
  BlackHolePort(const BlackHolePort&) = delete;
  BlackHolePort& operator=(const BlackHolePort&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int listenFd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// This process's memory, from /proc/self/status, in bytes.
std::uint64_t ResidentBytes();      // VmRSS
std::uint64_t PeakResidentBytes();  // VmHWM
// Starts the peak over from the current resident size (false: not supported).
bool ResetPeakResident();
// Raises the soft limit on open descriptors to at least `wanted` (up to the
// hard limit); returns the soft limit now in force.
std::uint64_t RaiseOpenFileLimit(std::uint64_t wanted);

// Bytes the program holds on the heap right now: what it allocated and has
// not freed. Unlike the resident size, this also means something under
// AddressSanitizer, whose quarantine keeps freed memory resident on purpose.
std::uint64_t LiveHeapBytes();

#if defined(__SANITIZE_ADDRESS__)
#define TAVLO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLO_TEST_ASAN 1
#endif
#endif

// True in a build with AddressSanitizer, where resident-size bounds say nothing.
#ifdef TAVLO_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

inline double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace tavlo::reliability
