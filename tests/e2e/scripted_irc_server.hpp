#pragma once
// An IRC server of our own on 127.0.0.1 that welcomes one client and then
// sends what the test gives it, so a test can play a hostile server or pass
// DCC offers from hostile peers without a real server in between.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_peer.hpp"

namespace tavlo::testing {

class ScriptedIrcServer {
 public:
  // Listens at once. The first connection gets "001 <its nick>" after its
  // USER line; a QUIT is answered by closing the connection, as servers do.
  ScriptedIrcServer();
  ~ScriptedIrcServer();
  ScriptedIrcServer(const ScriptedIrcServer&) = delete;
  ScriptedIrcServer& operator=(const ScriptedIrcServer&) = delete;

  std::uint16_t Port() const { return peer_->Port(); }
  // Queues one line (without CR LF) for the client, in order.
  void Send(std::string line) { SendBytes(std::move(line) + "\r\n"); }
  // Queues bytes as they are, lines or not.
  void SendBytes(std::string bytes);
  // Everything the client has sent so far.
  std::string Received() const;
  bool WaitReceived(std::string_view wanted, std::chrono::milliseconds timeout) const;
  // What went wrong on the server's side (the client never registered, or
  // stopped reading what was queued for it).
  std::vector<std::string> Problems() const { return peer_->Problems(); }

 private:
  void Serve(reliability::PeerConnection& connection);

  mutable std::mutex mutex_;
  std::deque<std::string> outbox_;
  std::string received_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<reliability::ScriptedPeer> peer_;  // last: its thread uses the members above
};

// A DCC CHAT or SEND offer as a CTCP in a PRIVMSG from `from` (nick!user@host).
std::string DccOfferLine(std::string_view from, std::string_view to, std::string_view offer);

}  // namespace tavlo::testing
