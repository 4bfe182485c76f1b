#pragma once
// What the bot lets DCC peers do: how many sessions, how much data, how slow,
// and which addresses it connects to. Every value here has an option.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <string>

#include "tavlo-bot/partial_downloads.hpp"

namespace tavlo::bot {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

struct DccLimits {
  bool accept = true;
  std::uint64_t maxFileBytes = kGiB;
  std::size_t maxSessions = 4;
  // One sender (told apart by the host of its mask) holds at most this many
  // of them, so two strangers cannot hold every slot alone.
  std::size_t maxSessionsPerSender = 2;
  // Bytes all DCC SENDs of this run may bring in, and one sender's share of
  // them. Offers are refused when what they offer would go beyond either; a
  // transfer is cut when it does.
  std::uint64_t maxRunBytes = 8 * kGiB;
  std::uint64_t maxSenderBytes = 2 * kGiB;
  // An offer is refused when the download folder's disk would keep less than
  // this free after taking it.
  std::uint64_t minFreeDiskBytes = kGiB;
  // A transfer that brings in less than minRateBytesPerSecond over a whole
  // rateWindow is dropped and its file removed: trickling bytes in (which
  // keeps the idle timer from ever firing) cannot hold a slot for ever.
  std::uint64_t minRateBytesPerSecond = 1024;
  std::chrono::milliseconds rateWindow = std::chrono::seconds(30);
  // Offers naming a loopback address are refused unless this is set, or
  // the server connection itself is on loopback.
  bool allowLoopback = false;
  // A session that hears nothing for this long (connecting included) is dropped.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // A chat line is cut off here; a longer one is dropped up to its line end.
  std::size_t maxChatLineBytes = 4096;
  // Echoing stops, and the chat closes, after this much: a peer that sends
  // without ever reading cannot make our send queue grow without end.
  std::uint64_t maxChatEchoBytes = 1 << 20;
  // A chat is closed this long after it connects, however busy: a line now
  // and then keeps the idle timer from firing, and would otherwise hold a
  // session slot for ever. Zero: no limit.
  std::chrono::milliseconds maxChatLifetime = std::chrono::minutes(30);
  // After a chat was closed at maxChatLifetime, its sender gets no new chat
  // (offered to the bot or asked for with !chat) for this long. Zero: none.
  std::chrono::milliseconds chatCoolDown = std::chrono::minutes(10);
  // Incomplete downloads kept for resuming, and how long the sender may take
  // to answer our DCC RESUME before the offer is taken from the start.
  PartialLimits partial;
  std::chrono::milliseconds resumeWait = std::chrono::seconds(10);
};

// Why a chat that reached maxChatLifetime was closed, for the log.
inline std::string ChatLifetimeReason(std::chrono::milliseconds lifetime) {
  const auto ms = lifetime.count();
  const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the chat was open for its longest allowed time, " + span + " (--dcc-chat-max-seconds)";
}

}  // namespace tavlo::bot
