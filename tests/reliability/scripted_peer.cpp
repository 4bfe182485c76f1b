/*
 * Holds blocking-style conversations over non-blocking sockets: a send or receive that cannot
 * proceed polls for a short slice, then looks again at the stop flag and its deadline. The peer's
 * thread accepts one connection at a time, lends it to the next script and closes it before taking
 * another. It shares an atomic stop flag, an atomic count of finished scripts and a mutex-guarded
 * list of problems with the test's thread. The rest sets up a port whose accept queue is kept
 * full, and reads or adjusts this process's memory figures and descriptor limit.
 */
#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef TAVLO_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavlo::reliability {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single poll, and so about the longest a waiting thread takes to notice the stop
// flag.
constexpr auto kSlice = std::chrono::milliseconds(50);

// Reads errno when called, so nothing that may change it can come between the failed call and this
// one.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listener on 127.0.0.1 at a port the kernel picks.
int Listen(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose; getsockname then overwrites `address` with the port
  // it chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close may change errno, so the cause of the failure is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    Fail("listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Milliseconds for the next poll, where 0 means the deadline has passed. With 120 ms left the
// waits are 50, 50 and about 20; less than a whole millisecond counts as none.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) return 0;
  return static_cast<int>(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kSlice)).count());
}

// Finds a line such as "VmRSS:   1234 kB" and returns 1234 * 1024 = 1263616. The colon must follow
// the key directly, so a longer name that merely starts with it does not match. Gives 0 when there
// is no such line.
std::uint64_t StatusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream fields(line.substr(key.size() + 1));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace

PeerConnection::PeerConnection(int fd, ScriptedPeer& owner) : fd_(fd), owner_(owner) {
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, and without it
  // a send or recv could block past the deadline and the stop flag.
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

PeerConnection::~PeerConnection() { Close(); }

bool PeerConnection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (fd_ < 0 || owner_.Stopping()) return false;
    // MSG_NOSIGNAL turns a write to a broken connection into an error; the default SIGPIPE would
    // kill the whole test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The deadline matters only once the kernel's buffer is full, so even a zero timeout sends
    // what fits. The poll's result is not needed, as the next send tells how things stand.
    const int wait = Remaining(deadline);
    if (wait == 0) return false;
    pollfd entry{fd_, POLLOUT, 0};
    ::poll(&entry, 1, wait);
  }
  return true;
}

// Adds one chunk to `received_` and returns true; end of stream, an error, a stop or the deadline
// gives false. It tries recv before the clock, so data already waiting is taken even after the
// deadline.
bool PeerConnection::ReadSome(Clock::time_point deadline) {
  char buffer[65536];
  for (;;) {
    if (fd_ < 0 || owner_.Stopping()) return false;
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count > 0) {
      received_.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int wait = Remaining(deadline);
    if (wait == 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    ::poll(&entry, 1, wait);
  }
}

// Searches everything received since the connection began, so text that came in during an earlier
// call satisfies this one at once.
bool PeerConnection::ReadUntil(std::string_view wanted, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (received_.find(wanted) == std::string::npos)
    if (!ReadSome(deadline)) return received_.find(wanted) != std::string::npos;
  return true;
}

bool PeerConnection::ReadAtLeast(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (received_.size() < count)
    if (!ReadSome(deadline)) return received_.size() >= count;
  return true;
}

bool PeerConnection::WaitAllAcknowledged(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int unacknowledged = 0;
    // SIOCOUTQ gives the bytes still in the send queue, unsent or unacknowledged. No poll event
    // reports that it has drained, hence the short sleeps.
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (owner_.Stopping() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PeerConnection::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Marks the connection closed, so a second Close, such as the destructor's after a script's own,
  // does nothing, and later sends and reads return false.
  fd_ = -1;
}

void PeerConnection::Note(std::string problem) { owner_.Note(std::move(problem)); }

void PeerConnection::Reset() {
  if (fd_ < 0) return;
  // Must be set before the close, which is what acts on it.
  const linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns, and Serve finds the descriptor ready.
  listenFd_ = Listen(64, port_);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_.store(true);
  // The thread still polls the listener and may be inside a script, so it is joined before the
  // descriptor is closed. Whatever the scripts capture by reference must live until then.
  thread_.join();
  ::close(listenFd_);
}

std::vector<std::string> ScriptedPeer::Problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

void ScriptedPeer::Note(std::string problem) {
  std::lock_guard lock(mutex_);
  problems_.push_back(std::move(problem));
}

void ScriptedPeer::Serve() {
  std::size_t next = 0;
  while (!stop_.load()) {
    pollfd entry{listenFd_, POLLIN, 0};
    // A timeout or an interrupted poll leads back to the stop flag.
    if (::poll(&entry, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    PeerConnection connection(fd, *this);
    if (next < scripts_.size()) {
      try {
        // An exception leaving the thread would end the process, so it becomes a problem the test
        // can report.
        scripts_[next](connection);
      } catch (const std::exception& error) {
        Note(std::string("script threw: ") + error.what());
      }
      ++next;
      // Counted after the script and any note about its exception, so a test that sees the new
      // count also sees what the script wrote. The socket itself closes just after, when
      // `connection` goes out of scope.
      finished_.fetch_add(1);
    }
  }
}

BlackHolePort::BlackHolePort() {
  listenFd_ = Listen(0, port_);
  // Fill the accept queue with connections nobody accepts, until a further
  // connect is left waiting: from then on every SYN is dropped.
  const sockaddr_in address = Loopback(port_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) Fail("socket");
    // Fillers stay open for the object's lifetime, since they are what keeps the queue full.
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) Fail("connect to the black hole");
    pollfd entry{fd, POLLOUT, 0};
    // A connect that completes took a place in the queue, so another is tried; one still pending
    // after 300 ms shows there is no place left.
    if (::poll(&entry, 1, 300) == 0) return;  // still waiting: the queue is full
  }
  throw std::runtime_error("the kernel kept accepting connections into a full listen queue");
}

BlackHolePort::~BlackHolePort() {
  for (const int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

std::uint64_t ResidentBytes() { return StatusBytes("VmRSS"); }

std::uint64_t LiveHeapBytes() {
#ifdef TAVLO_TEST_ASAN
  // AddressSanitizer brings its own allocator, whose blocks mallinfo2 would not count.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;  // in the arenas, and mapped on their own
#endif
}

std::uint64_t PeakResidentBytes() { return StatusBytes("VmHWM"); }

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 here makes Linux set VmHWM back to the current resident size. The flush forces the
  // write out, so a refusal shows in the returned state.
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Never lowers the limit. With a soft limit of 1024, a hard one of 4096 and 10000 wanted, it sets
// and returns 4096, so callers must check the result.
std::uint64_t RaiseOpenFileLimit(std::uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) Fail("getrlimit");
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) Fail("setrlimit");
  }
  return limit.rlim_cur;
}

}  // namespace tavlo::reliability
