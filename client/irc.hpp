#pragma once
// iRC: one connection to one IRC server, event-driven, on the host's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/dispatch_context.hpp"
#include "client/ident_responder.hpp"
#include "client/irc_events.hpp"
#include "client/line_reader.hpp"
#include "client/send_queue.hpp"
#include "platform/extent.hpp"
#include "platform/property_bag.hpp"
#include "platform/services.hpp"
#include "platform/socket.hpp"

namespace tavlo {

class iRC final : private client::DispatchContext, private platform::SocketEvents {
 public:
  explicit iRC(platform::Services& services, IrcEvents* events = nullptr);
  ~iRC() override;
  iRC(const iRC&) = delete;
  iRC& operator=(const iRC&) = delete;

  // Where events go; nullptr drops them. Not owned.
  void SetEvents(IrcEvents* events);

  // Properties are stored exactly as set; they are checked only where used.
  const std::string& Host() const { return host_; }
  void SetHost(std::string value) { host_ = std::move(value); }
  // A decimal port; "+6697" (a leading '+') means TLS on that port.
  const std::string& Port() const { return port_; }
  void SetPort(std::string value) { port_ = std::move(value); }
  const std::string& Nick() const override { return nick_; }
  // Also called by the dispatcher when the server confirms our own nick change.
  void SetNick(std::string_view value) override { nick_.assign(value); }
  const std::string& Email() const { return email_; }
  void SetEmail(std::string value) { email_ = std::move(value); }
  const std::string& RealName() const { return realName_; }
  void SetRealName(std::string value) { realName_ = std::move(value); }
  bool AllowIdent() const { return allowIdent_; }
  void SetAllowIdent(bool value) { allowIdent_ = value; }
  const std::string& IrcServer() const { return ircServer_; }
  std::uint64_t TotalBytes() const { return totalBytes_; }

  // Closes any open connection and starts a new one. Blank arguments fall
  // back to the stored Host and Port. Returns an empty result always; stops
  // quietly when host, port, Nick, Email or RealName is blank. A port text
  // that is not a number 0-65535, with an optional leading '+' for TLS,
  // throws std::invalid_argument; an ident listener that cannot bind throws
  // std::system_error, and so does "+port" on a socket service without TLS.
  // A failed TLS handshake or certificate check closes the connection and
  // raises ConnectionClosed with the reason.
  std::optional<std::string> Connect(std::string_view host = {}, std::string_view port = {});
  // Closes the connection. No QUIT is sent and no event is raised.
  void Disconnect();

  // Flood control (off by default): the lines this component sends wait in
  // a queue and go out at the policy's pace, in order. Only while it is on:
  // - PONG and the registration lines go at once, ahead of waiting lines,
  //   and count against the budget like any other line;
  // - Disconnect, and the close that starts a new Connect, first hand every
  //   waiting line to the socket (which sends it before it closes);
  // - when the connection is lost (the server closes it, a socket error,
  //   the server's ERROR) the waiting lines are dropped before
  //   ConnectionClosed is raised: there is no connection left to take them;
  // - a new connection starts with an empty queue and a full budget;
  // - lines given while not connected are dropped, as they are without it.
  // Turning it off hands the waiting lines over at once. Throws
  // std::logic_error when the platform services have no timer.
  void SetFloodControl(bool on);
  void SetFloodControl(FloodPolicy policy);
  bool FloodControl() const { return queue_ != nullptr; }
  FloodPolicy FloodControlPolicy() const { return queue_ ? queue_->Policy() : FloodPolicy{}; }
  // Lines waiting in the flood-control queue.
  std::size_t QueuedLines() const { return queue_ ? queue_->Size() : 0; }

  // One PRIVMSG per non-empty line of the message. A target holding CR, LF,
  // NUL or a space throws std::invalid_argument and sends nothing.
  void PrivateChat(std::string_view nick, std::string_view message);
  void ChannelChat(std::string_view channel, std::string_view message);
  // Sends the text as one raw protocol line, unchanged.
  void SendRaw(std::string_view rawData);

  // Token intToken (1-based) of strData, cut at the character intAscii.
  std::optional<std::string> GetToken(std::string_view strData, std::int16_t intToken,
                                      std::int16_t intAscii) const;

  void ReadProperties(platform::PropertyBag& bag);
  void WriteProperties(platform::PropertyBag& bag) const;
  // The component always takes the icon box's size, height first.
  void Resize(platform::Extent& extent) const;

  // The server socket, for hosts that want its state or addresses.
  const platform::Socket& ServerSocket() const { return *socket_; }

 private:
  // DispatchContext
  IrcEvents& Events() override { return *events_; }
  void SendLine(std::string_view text) override;
  void SetIrcServer(std::string_view name) override { ircServer_.assign(name); }
  void CloseServerSocket() override;
  bool ServerSocketClosed() const override { return socket_->State() == platform::SocketState::Closed; }
  const platform::TimeZone& Zone() const override { return services_.Zone(); }

  // Server socket notifications.
  void OnConnect() override;
  void OnDataArrival(std::size_t bytesArrived) override;
  void OnClose() override;
  void OnError(const platform::SocketError& error) override;
  void ReportLoss(std::string_view reason);

  void WaitClosed(platform::Socket& socket);
  // A line of the host's (chat, raw): through the queue when there is one.
  void QueueLine(std::string_view text);
  // Straight to the socket, dropped while not connected.
  void WriteLine(std::string_view text);
  void DropQueuedLines();
  void SendMessageLines(std::string_view target, std::string_view message);
  void DispatchLine(std::string_view line);

  platform::Services& services_;
  IrcEvents* events_;
  std::unique_ptr<platform::Socket> socket_;
  std::unique_ptr<platform::Socket> ident_;

  std::string host_, port_, nick_, email_, realName_;
  bool allowIdent_ = false;
  std::string ircServer_;
  std::uint64_t totalBytes_ = 0;

  client::IdentResponder identResponder_;
  client::LineReader reader_;
  std::string arrival_;        // reused buffer for GetData
  bool arrivedInPass_ = false;  // data arrived while a pass ran; it waits in the socket
  bool lossReported_ = false;   // ConnectionClosed was raised for the current connection
  std::string sendBuffer_;
  std::unique_ptr<client::SendQueue> queue_;  // only while flood control is on
};

}  // namespace tavlo
