#pragma once
// "!chat": the bot offers a DCC CHAT to whoever asks, and echoes each line
// the peer says, as it does in the chats that peers offer it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tavlo/asio_event_loop.hpp"
#include "tavlo/dcc_offer.hpp"
#include "tavlo-bot/chat_cool_downs.hpp"
#include "tavlo-bot/event_log.hpp"

namespace tavlo::bot {

struct ChatOfferLimits {
  std::size_t maxChats = 4;  // offered or connected at once
  // After this many bytes echoed the chat closes: a peer that never reads
  // cannot make the send queue grow without end.
  std::uint64_t maxEchoBytes = 1 << 20;
  DccOfferLimits offer;
  std::string offerAddress;  // empty: the local address of the IRC connection
  // A chat closes this long after it connects (see DccLimits::maxChatLifetime). Zero: no limit.
  std::chrono::milliseconds maxLifetime = std::chrono::minutes(30);
  std::string listenAddress;  // empty: the local address of the IRC connection
};

class ChatOffers {
 public:
  struct Hooks {
    std::function<void(std::string_view nick, std::string_view text)> notice;
    std::function<void(std::string_view nick, std::string_view text)> ctcp;
    std::function<std::string()> localAddress;
  };
  ChatOffers(platform::AsioEventLoop& loop, EventLog& log, ChatOfferLimits limits, Hooks hooks);
  ~ChatOffers();
  ChatOffers(const ChatOffers&) = delete;
  ChatOffers& operator=(const ChatOffers&) = delete;

  static bool IsCommand(std::string_view message);
  // !chat from `nick`; `senderKey` (the host of its mask; empty: the nick)
  // is who waits after a chat that ran its longest time.
  void Command(std::string_view nick, std::string_view senderKey = {});
  // Set: the cool-downs shared with the chats peers offer.
  void SetCoolDowns(ChatCoolDowns* coolDowns) { coolDowns_ = coolDowns; }
  void CloseAll();
  std::size_t Count() const { return chats_.size(); }

 private:
  struct Session;
  void Ended(std::uint32_t id);

  platform::AsioEventLoop& loop_;
  EventLog& log_;
  ChatOfferLimits limits_;
  Hooks hooks_;
  std::uint32_t nextId_ = 0;
  std::map<std::uint32_t, std::unique_ptr<Session>> chats_;
  ChatCoolDowns* coolDowns_ = nullptr;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tavlo::bot
