#include "scripted_irc_server.hpp"

#include <thread>

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
// The longest a test keeps the connection; every wait below is bounded by it.
constexpr auto kSessionLimit = 120s;
constexpr auto kSlice = 20ms;

std::string NickOf(const std::string& received) {
  const std::size_t at = received.find("NICK ");
  if (at == std::string::npos) return "*";
  const std::size_t end = received.find_first_of("\r\n ", at + 5);
  return received.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

}  // namespace

ScriptedIrcServer::ScriptedIrcServer()
    : peer_(std::make_unique<reliability::ScriptedPeer>(
          std::vector<reliability::ScriptedPeer::Script>{[this](reliability::PeerConnection& c) { Serve(c); }})) {}

ScriptedIrcServer::~ScriptedIrcServer() {
  stopping_.store(true);
  peer_.reset();  // joins the thread
}

void ScriptedIrcServer::Serve(reliability::PeerConnection& connection) {
  const auto publish = [&] {
    std::lock_guard lock(mutex_);
    received_ = connection.Received();
  };
  if (!connection.ReadUntil("USER ", 10s)) {
    publish();
    connection.Note("the client never registered");
    return;
  }
  publish();
  if (!connection.Send(":scripted.test 001 " + NickOf(connection.Received()) + " :Welcome\r\n")) return;

  const auto deadline = std::chrono::steady_clock::now() + kSessionLimit;
  while (std::chrono::steady_clock::now() < deadline && !stopping_.load()) {
    std::deque<std::string> queued;
    {
      std::lock_guard lock(mutex_);
      queued.swap(outbox_);
    }
    for (const std::string& bytes : queued)
      if (!connection.Send(bytes, 10s)) {
        if (!stopping_.load()) connection.Note("the client stopped reading what was sent to it");
        return;
      }
    const std::size_t before = connection.Received().size();
    const auto started = std::chrono::steady_clock::now();
    const bool more = connection.ReadAtLeast(before + 1, kSlice);
    publish();
    if (connection.Received().find("QUIT ") != std::string::npos) return;  // closed on return
    // The client closed: nothing more to read, so do not spin.
    if (!more && std::chrono::steady_clock::now() - started < kSlice / 2) std::this_thread::sleep_for(kSlice);
  }
}

void ScriptedIrcServer::SendBytes(std::string bytes) {
  std::lock_guard lock(mutex_);
  outbox_.push_back(std::move(bytes));
}

std::string ScriptedIrcServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ScriptedIrcServer::WaitReceived(std::string_view wanted, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Received().find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string DccOfferLine(std::string_view from, std::string_view to, std::string_view offer) {
  std::string line = ":";
  line.append(from).append(" PRIVMSG ").append(to).append(" :\x01" "DCC ").append(offer).append("\x01");
  return line;
}

}  // namespace tavlo::testing
