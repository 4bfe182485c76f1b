// IrcClient: construction and the surface the container sees (persistence, extent).
#include <system_error>

#include "client/irc_client.hpp"
#include "client/sasl.hpp"
#include "client/tokens.hpp"

namespace tavlo {
namespace {
IrcEvents& NoEvents() {
  static IrcEvents none;
  return none;
}
}  // namespace

client::IrcClient::IrcClient(platform::Services& services, IrcEvents* events)
    : DispatchContext(events ? events : &NoEvents()),
      services_(services),
      events_(events ? events : &NoEvents()),
      socket_(services.CreateServerSocket()),
      ident_(services.CreateSocket()),
      identResponder_(*ident_, services, *socket_, realName_),
      caps_(services, [this](std::string_view line) { SendSecretLine(line); },
            [this](std::string_view line) { QueueLine(line); }),
      liveness_(
          services,
          [this] { WriteLine("PING :" + (ircServer_.empty() ? socket_->RemoteHost() : ircServer_)); },
          [this] {
            socket_->Close();
            DropQueuedLines();
            EndSession();
            ReportLoss("ping timeout");
          }),
      reconnect_(services, *this,
                 [this](const ServerAddress& address) { OpenForPolicy(address.host, address.port); }),
      rejoin_(services, *this),
      regain_(services, *this),
      steadyAnchor_(services.Now()) {
  caps_.SetEvents(events_);
  socket_->SetEvents(static_cast<platform::SocketEvents*>(this));
  ident_->SetEvents(&identResponder_);
}

client::IrcClient::~IrcClient() {
  socket_->SetEvents(nullptr);
  ident_->SetEvents(nullptr);
  socket_->Close();
  ident_->Close();
}

void client::IrcClient::SetEvents(IrcEvents* events) {
  events_ = events ? events : &NoEvents();
  SetDispatchEvents(events_);
  caps_.SetEvents(events_);
  if (state_) state_->SetEvents(events_);
}

void client::IrcClient::ReadProperties(platform::PropertyBag& bag) {
  // Key order and defaults are part of the saved format. Every value is read
  // before any is stored, so a bag that fails part way leaves all as it was.
  std::string nick = bag.ReadText("Nick", "");
  std::string email = bag.ReadText("Email", "");
  std::string host = bag.ReadText("Host", "");
  std::string port = bag.ReadText("Port", "6667");
  std::string realName = bag.ReadText("RealName", "");
  const bool allowIdent = bag.ReadBool("AllowIdent", false);
  nick_ = std::move(nick);
  email_ = std::move(email);
  host_ = std::move(host);
  port_ = std::move(port);
  realName_ = std::move(realName);
  allowIdent_ = allowIdent;
}

void client::IrcClient::WriteProperties(platform::PropertyBag& bag) const {
  bag.WriteText("Nick", nick_, "");
  bag.WriteText("Email", email_, "");
  bag.WriteText("Host", host_, "");
  bag.WriteText("Port", port_, "6667");
  bag.WriteText("RealName", realName_, "");
  bag.WriteBool("AllowIdent", allowIdent_, false);
}

void client::IrcClient::Resize(platform::Extent& extent) const {
  extent.Height = platform::kIconTwips;
  extent.Width = platform::kIconTwips;
}

std::optional<std::string> client::IrcClient::GetToken(std::string_view strData, std::int16_t intToken,
                                         std::int16_t intAscii) const {
  if (intAscii < 0 || intAscii > 255) return std::nullopt;
  const auto token = client::TokenView(strData, intToken, static_cast<char>(static_cast<unsigned char>(intAscii)));
  if (!token) return std::nullopt;
  return std::string(*token);
}

}  // namespace tavlo
