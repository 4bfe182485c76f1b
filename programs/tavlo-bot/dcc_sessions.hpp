#pragma once
// The bot's DCC sessions: chats it echoes, and files it receives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavlo/irc_enums.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/partial_downloads.hpp"
#include "programs/tavlo-bot/progress.hpp"

namespace tavlo::bot {

struct DccLimits {
  bool accept = true;
  std::uint64_t maxFileBytes = std::uint64_t{1} << 30;
  std::size_t maxSessions = 4;
  // A session that hears nothing for this long (connecting included) is dropped.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // A chat line is cut off here; a longer one is dropped up to its line end.
  std::size_t maxChatLineBytes = 4096;
  // Echoing stops, and the chat closes, after this much: a peer that sends
  // without ever reading cannot make our send queue grow without end.
  std::uint64_t maxChatEchoBytes = 1 << 20;
  // Incomplete downloads kept for resuming, and how long the sender may take
  // to answer our DCC RESUME before the offer is taken from the start.
  PartialLimits partial;
  std::chrono::milliseconds resumeWait = std::chrono::seconds(10);
};

struct DccOffer {
  std::string_view sender;
  std::string_view file;
  std::string_view ip;
  std::uint64_t size = 0;
  std::uint16_t port = 0;
  Request type = Request::DCC_CHAT;
};

// Why an offer is refused, or nothing when it may be taken.
std::optional<std::string> RefusalReason(const DccOffer& offer, const DccLimits& limits, std::size_t openSessions);

class DccSession;

class DccSessions {
 public:
  DccSessions(platform::AsioEventLoop& loop, EventLog& log, ProgressBar& progress, std::filesystem::path downloadDir,
              DccLimits limits);
  ~DccSessions();
  DccSessions(const DccSessions&) = delete;
  DccSessions& operator=(const DccSessions&) = delete;

  // Takes an offer of the RequestDCC event, or refuses it (logged).
  void Offer(const DccOffer& offer);
  // Ends every session; files not yet complete are kept for resuming.
  void CloseAll();
  // How to send a CTCP request (DCC RESUME); without it nothing is resumed.
  void SetCtcpSender(std::function<void(std::string_view nick, std::string_view text)> send) {
    ctcp_ = std::move(send);
  }
  // A raw line from the server: the sender's DCC ACCEPT of our RESUME.
  void RawLine(std::string_view line);
  std::size_t Count() const { return sessions_.size(); }

 private:
  friend class DccSession;
  // A session asks to be removed; it is destroyed once its own event handler
  // has returned, never inside it.
  void Finished(std::uint32_t id);

  platform::AsioEventLoop& loop_;
  EventLog& log_;
  std::filesystem::path downloadDir_;
  DccLimits limits_;
  ProgressBar& progress_;
  std::uint32_t nextId_ = 0;
  std::map<std::uint32_t, std::unique_ptr<DccSession>> sessions_;
  // Offers we asked to resume, waiting for the sender's ACCEPT.
  struct PendingResume;
  std::map<std::uint32_t, std::unique_ptr<PendingResume>> pending_;
  void StartSession(const DccOffer& offer, std::optional<PartialDownloads::Part> resume);
  void ResumeAnswered(std::uint32_t id, bool accepted);
  std::function<void(std::string_view, std::string_view)> ctcp_;
  PartialDownloads partials_{limits_.partial};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tavlo::bot
