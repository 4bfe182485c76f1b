#include "tavlo-bot/chat_offers.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <exception>

#include "tavlo-bot/dcc_limits.hpp"

namespace tavlo::bot {

struct ChatOffers::Session final : DccOfferEvents {
  Session(ChatOffers& owner, std::uint32_t number, std::string who, std::string senderKey)
      : chats(owner), id(number), nick(std::move(who)), key(std::move(senderKey)), offer(owner.loop_, this),
        lifetime(owner.loop_.Context()) {}

  void PeerConnected(std::string_view peer) override {
    chats.log_.Bot("ChatOfferConnected", {{"Chat", std::uint64_t{id}}, {"Nick", nick}, {"Peer", peer}});
    offer.SendChat("Hello " + nick + ", tavlo-bot here: every line comes back.");
    if (chats.limits_.maxLifetime.count() <= 0) return;
    lifetime.expires_after(chats.limits_.maxLifetime);
    lifetime.async_wait([this](const std::error_code& error) {
      if (error || ended) return;
      if (chats.coolDowns_) chats.coolDowns_->Start(key, std::chrono::steady_clock::now());
      chats.log_.Bot("ChatOfferClosed", {{"Chat", std::uint64_t{id}},
                                         {"Reason", ChatLifetimeReason(chats.limits_.maxLifetime)}});
      offer.Close();
      chats.Ended(id);
    });
  }
  void Chat(std::string_view line) override {
    chats.log_.Bot("ChatOfferLine", {{"Chat", std::uint64_t{id}}, {"Message", line}});
    echoed += line.size() + 1;
    if (echoed > chats.limits_.maxEchoBytes) {
      chats.log_.Bot("ChatOfferClosed", {{"Chat", std::uint64_t{id}}, {"Reason", "too much to echo"}});
      offer.Close();
      chats.Ended(id);
      return;
    }
    offer.SendChat(line);
  }
  void Closed() override {
    chats.log_.Bot("ChatOfferClosed", {{"Chat", std::uint64_t{id}}, {"Reason", "the peer left"}});
    chats.Ended(id);
  }
  void Failed(std::string_view reason) override {
    chats.log_.Bot("ChatOfferClosed", {{"Chat", std::uint64_t{id}}, {"Reason", reason}});
    chats.Ended(id);
  }

  ChatOffers& chats;
  std::uint32_t id;
  std::string nick;
  std::string key;  // who waits after the chat's longest time
  tavlo::DccOffer offer;
  std::uint64_t echoed = 0;
  bool ended = false;
  asio::steady_timer lifetime;
};

ChatOffers::ChatOffers(platform::AsioEventLoop& loop, EventLog& log, ChatOfferLimits limits, Hooks hooks)
    : loop_(loop), log_(log), limits_(std::move(limits)), hooks_(std::move(hooks)) {}

ChatOffers::~ChatOffers() = default;

bool ChatOffers::IsCommand(std::string_view message) {
  while (!message.empty() && message.back() == ' ') message.remove_suffix(1);
  while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
  return message.size() == 5 && (message == "!chat" || message == "!CHAT" || message == "!Chat");
}

void ChatOffers::Command(std::string_view nick, std::string_view senderKey) {
  const std::string key(senderKey.empty() ? nick : senderKey);
  if (coolDowns_) {
    if (const auto left = coolDowns_->Left(key, std::chrono::steady_clock::now())) {
      const std::string reason = ChatCoolDownReason(*left);
      log_.Bot("ChatOfferRefused", {{"Nick", nick}, {"Reason", reason}});
      hooks_.notice(nick, "Your last chat was open for its longest allowed time; try again in " +
                              std::to_string((left->count() + 999) / 1000) + " s.");
      return;
    }
  }
  if (chats_.size() >= limits_.maxChats) {
    hooks_.notice(nick, "Too many chats are open; try again later.");
    return;
  }
  const std::uint32_t id = ++nextId_;
  auto chat = std::make_unique<Session>(*this, id, std::string(nick), key);
  try {
    chat->offer.SetLimits(limits_.offer);
    chat->offer.SetConnectionAddress(hooks_.localAddress());
    if (!limits_.offerAddress.empty()) chat->offer.SetOfferAddress(limits_.offerAddress);
    if (!limits_.listenAddress.empty()) chat->offer.SetListenAddress(limits_.listenAddress);
    const std::string text = chat->offer.OfferChat();
    const std::uint16_t port = chat->offer.Port();
    chats_.emplace(id, std::move(chat));
    log_.Bot("ChatOffered", {{"Chat", std::uint64_t{id}}, {"Nick", nick}, {"Port", std::uint64_t{port}}});
    hooks_.ctcp(nick, text);
  } catch (const std::exception& error) {
    log_.Bot("ChatOfferFailed", {{"Nick", nick}, {"What", error.what()}});
    hooks_.notice(nick, "Sorry, no chat can be offered right now.");
  }
}

void ChatOffers::Ended(std::uint32_t id) {
  const auto found = chats_.find(id);
  if (found == chats_.end() || found->second->ended) return;
  found->second->ended = true;
  asio::post(loop_.Context(), [this, id, life = std::weak_ptr<void>(life_)] {
    if (!life.expired()) chats_.erase(id);
  });
}

void ChatOffers::CloseAll() {
  for (auto& [id, chat] : chats_) chat->offer.Close();
  chats_.clear();
}

}  // namespace tavlo::bot
