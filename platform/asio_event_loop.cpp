#include "tavlo/asio_event_loop.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>

#include "platform/asio_socket.hpp"

namespace tavlo::platform {

struct AsioEventLoop::Guard {
  explicit Guard(asio::io_context& io) : work(asio::make_work_guard(io)) {}
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // How many Run/RunFor/Pump calls are active on this thread; the context may
  // be restarted only when none is.
  int depth = 0;
};

namespace {
// The handler is copied out before it runs, so it may restart, cancel or
// destroy its own timer.
class AsioTimer final : public Timer {
 public:
  explicit AsioTimer(asio::io_context& io) : timer_(io) {}
  ~AsioTimer() override { Cancel(); }

  void Start(std::chrono::steady_clock::duration delay, std::function<void()> handler) override {
    Cancel();
    handler_ = std::move(handler);
    pending_ = true;
    timer_.expires_after(delay);
    timer_.async_wait([this, life = std::weak_ptr<int>(life_), generation = generation_](const std::error_code& error) {
      if (error || life.expired() || generation != generation_) return;
      pending_ = false;
      const std::function<void()> handler = std::move(handler_);
      handler_ = nullptr;
      if (handler) handler();
    });
  }

  void Cancel() noexcept override {
    ++generation_;
    pending_ = false;
    handler_ = nullptr;
    try {
      timer_.cancel();
    } catch (...) {
    }
  }

  bool Pending() const override { return pending_; }

 private:
  asio::steady_timer timer_;
  std::function<void()> handler_;
  bool pending_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

struct Depth {
  explicit Depth(int& d) : depth(d) { ++depth; }
  ~Depth() { --depth; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
  int& depth;
};
}  // namespace

// The default concurrency hint, not 1: with hint 1 a nested poll() takes over
// the handlers its caller had queued privately without their share of the
// outstanding-work count, the count reaches zero while connections are alive,
// and the context stops itself, ending the outer Run() (a host that pumps
// inside its handlers during a burst of megabytes saw Run return with the
// connection up). Reactor completions still go to the shared queue, so a
// nested Pump runs every arrival that is ready.
AsioEventLoop::AsioEventLoop() : AsioEventLoop(std::make_unique<SystemTimeZone>()) {}

AsioEventLoop::AsioEventLoop(std::unique_ptr<TimeZone> zone)
    : io_(), zone_(std::move(zone)), guard_(std::make_unique<Guard>(io_)) {}

AsioEventLoop::~AsioEventLoop() { guard_->work.reset(); }

std::unique_ptr<Socket> AsioEventLoop::CreateSocket() { return std::make_unique<AsioSocket>(io_, tls_, limits_); }

std::unique_ptr<Socket> AsioEventLoop::CreateServerSocket() {
  auto socket = std::make_unique<AsioSocket>(io_, tls_, limits_);
  socket->SetProxySource(proxy_);
  return socket;
}

void AsioEventLoop::SetProxy(ProxySettings proxy) {
  CheckProxySettings(proxy);
  *proxy_ = std::make_shared<const ProxySettings>(std::move(proxy));
}

std::unique_ptr<Timer> AsioEventLoop::CreateTimer() { return std::make_unique<AsioTimer>(io_); }

void AsioEventLoop::Pump() {
  // After Stop() the context refuses to run anything; outside any run, a pump
  // still means "run what is ready". Inside a stopped Run it does nothing, so
  // the stop takes effect.
  if (guard_->depth == 0 && io_.stopped()) io_.restart();
  Depth depth(guard_->depth);
  io_.poll();
}

void AsioEventLoop::Run() {
  if (guard_->depth == 0 && io_.stopped()) io_.restart();
  stopped_ = false;
  Depth depth(guard_->depth);
  io_.run();
}

bool AsioEventLoop::RunFor(std::chrono::milliseconds duration) {
  if (guard_->depth == 0 && io_.stopped()) io_.restart();
  stopped_ = false;
  Depth depth(guard_->depth);
  io_.run_for(duration);
  return !stopped_;
}

void AsioEventLoop::Stop() {
  stopped_ = true;
  io_.stop();
}

}  // namespace tavlo::platform
