#pragma once
/// \file
/// DccOffer: the side of a DCC connection that makes the offer. It listens on
/// a port of a settable range, writes the offer's CTCP text for the host to
/// send, accepts exactly one connection (from the expected peer when one is
/// named; the listening socket takes it over, so later connections find
/// nothing listening), and gives up on an offer nobody takes in time. Then, by what was offered:
///
///   OfferSend         sends the file as the receiver's acknowledgements open
///                     the window (Socket::SendFile: over plain TCP straight
///                     from the file), Done when the peer has acknowledged
///                     the whole size;
///   OfferChat         a chat: lines in (Chat) and out (SendChat);
///   AnswerPassiveSend the receiving side of a passive offer: bytes to the
///                     host (Received), acknowledged as they arrive;
///   AnswerPassiveChat the same as OfferChat, for a passive chat offer.
///
/// A passive offer of our own (OfferPassiveSend) does not listen: the peer
/// listens and answers with its address, and ConnectTo connects out. Resume
/// moves a send offer's start to the peer's position (DCC RESUME/ACCEPT).
///
/// Memory stays bounded whatever the peer does: nothing of the file is held
/// here and at most one window is queued in the socket, chat lines are cut at
/// MaxChatLine, and what a receiver writes beyond its counts is dropped.
/// The component needs timers (Services::CreateTimer); without them an offer
/// throws std::logic_error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/dcc_ack_window.hpp"
#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"

namespace tavlo {

/// Ports, timeouts and sizes a DccOffer works with.
struct DccOfferLimits {
  /// Ports tried in order for listening; 0 and 0 let the system pick one.
  std::uint16_t firstPort = 0;
  /// The last port of the range.
  std::uint16_t lastPort = 0;
  /// An offer that nobody connects to (or, passive, nobody answers) ends
  /// after this long.
  std::chrono::milliseconds acceptTimeout = std::chrono::minutes(2);
  /// A connected transfer without any progress for this long is cut.
  std::chrono::milliseconds stallTimeout = std::chrono::minutes(2);
  /// Bytes sent and not yet acknowledged.
  std::uint64_t window = 1024 * 1024;
  /// Bytes sent at a time when the rate is limited (unlimited, all the
  /// window allows goes at once).
  std::size_t blockSize = 64 * 1024;
  /// Bytes per second a send may use; 0: as fast as the peer takes them.
  std::uint64_t maxBytesPerSecond = 0;
  /// A chat line longer than this is delivered in pieces of this size.
  std::size_t maxChatLine = 16 * 1024;
};

/// The sink of a DccOffer's events; every default does nothing.
class DccOfferEvents {
 public:
  virtual ~DccOfferEvents() = default;
  /// The peer connected (or our connect to it succeeded). Named apart from
  /// IrcEvents::Connected, so a host deriving from both hides neither.
  virtual void PeerConnected(std::string_view PeerAddress) { (void)PeerAddress; }
  /// A connection from another address than the expected peer was closed.
  virtual void Refused(std::string_view PeerAddress) { (void)PeerAddress; }
  /// One chat line, its LF (and a CR before it) removed.
  virtual void Chat(std::string_view Line) { (void)Line; }
  /// Bytes of a passive receive; `Total` counts from the file's start.
  virtual void Received(std::span<const std::uint8_t> Data, std::uint64_t Total) { (void)Data, (void)Total; }
  /// Bytes acknowledged (sending) or received, counted from the file's start.
  virtual void Progress(std::uint64_t Done, std::uint64_t Size) { (void)Done, (void)Size; }
  /// A transfer is whole: acknowledged to the end, or received to the end.
  virtual void Done() {}
  /// A chat peer left.
  virtual void Closed() {}
  /// The offer or transfer ended without being whole: a timeout, a socket
  /// failure, the peer leaving early, a file that cannot be read.
  virtual void Failed(std::string_view Reason) { (void)Reason; }
};

/// The offering side of DCC: listening, the offer text, sending a file with
/// the acknowledgement window, chat, passive offers, resume (see the file's
/// description).
class DccOffer final {
 public:
  /// What the current offer is for.
  enum class Role { None, SendFile, Chat, ReceiveFile };
  /// Where the current offer stands.
  enum class Stage { Idle, Offered, Connected, Done, Failed };

  /// A component on `services` (with timers: an AsioEventLoop); events go to
  /// `events`, which is not owned and may be nullptr.
  explicit DccOffer(platform::Services& services, DccOfferEvents* events = nullptr);
  ~DccOffer();
  DccOffer(const DccOffer&) = delete;
  DccOffer& operator=(const DccOffer&) = delete;

  /// Where events go; nullptr drops them. Not owned.
  void SetEvents(DccOfferEvents* events);
  /// Read at the next offer. A range whose first port is above its last
  /// throws std::invalid_argument.
  void SetLimits(const DccOfferLimits& limits);
  /// The limits the next offer uses.
  const DccOfferLimits& Limits() const { return limits_; }
  /// The local address of the IRC connection (`iRC::ServerSocket().LocalIP()`),
  /// read at each offer: unless SetListenAddress chose one, offers listen
  /// there rather than on every interface, and unless SetOfferAddress chose
  /// one, the offer text names it. An IPv4-mapped IPv6 address counts as its
  /// IPv4 form; empty, "0.0.0.0" or "::" mean none is known.
  void SetConnectionAddress(std::string address);
  /// Where to listen: a single address, "0.0.0.0" (every IPv4 interface), or
  /// "::" for IPv6. Unset (or set empty): the connection address when one is
  /// known (SetConnectionAddress), otherwise "0.0.0.0".
  void SetListenAddress(std::string address) { listenAddress_ = std::move(address); }
  /// The address the next offer listens on, by the rule of SetListenAddress.
  const std::string& ListenAddress() const;
  /// The address the offer text names, as the peer can reach us (the public
  /// address behind NAT, say). Unset, the connection address is named, or else
  /// the listen address when it is a single address; an offer on "0.0.0.0" or
  /// "::" without either throws std::invalid_argument.
  void SetOfferAddress(std::string address) { offerAddress_ = std::move(address); }
  /// Only this address may connect ("127.0.0.1", "::1"; IPv4-mapped IPv6
  /// addresses match their IPv4 form). Empty (default): the first to connect.
  void SetExpectedPeer(std::string address) { expectedPeer_ = std::move(address); }

  /// Each offer first closes what this component had open. They return the
  /// CTCP text without markers, and throw std::system_error when no port of
  /// the range can be listened on or the file cannot be opened, and
  /// std::invalid_argument for a name that cannot be carried.
  std::string OfferSend(const std::filesystem::path& file, std::string_view name);
  /// The same for a file the host has opened itself (say, relative to a
  /// folder's descriptor, with no link followed): the descriptor is taken
  /// over, sent from, and closed by the component, also when this throws. It
  /// must be a regular file open for reading; its size is read from it.
  std::string OfferSend(int fileDescriptor, std::string_view name);
  /// Offers a chat: 'DCC CHAT chat `<address> <port>`'.
  std::string OfferChat();
  /// 'DCC SEND name `<address>` 0 `<size>` `<token>`'; nothing listens. When the
  /// peer answers (a RequestDCC for this file with its own address and port),
  /// call ConnectTo. The descriptor form takes it over as OfferSend does.
  std::string OfferPassiveSend(const std::filesystem::path& file, std::string_view name, std::string_view token);
  /// The same for a file the host has opened itself, taken over as by OfferSend.
  std::string OfferPassiveSend(int fileDescriptor, std::string_view name, std::string_view token);
  /// Connects to the peer that answered our passive offer and sends the file.
  void ConnectTo(std::string_view host, std::uint16_t port);
  /// Listens for the sender of a passive offer and returns the answer with
  /// our address and port and the sender's token.
  std::string AnswerPassiveSend(std::string_view name, std::uint64_t size, std::string_view token);
  /// The same for a passive chat offer: listens and returns the answer.
  std::string AnswerPassiveChat(std::string_view token);

  /// The peer asked to continue from `position` (DCC RESUME, before it
  /// connects). Returns the DCC ACCEPT text, or nothing when the position is
  /// beyond the file's size or there is no send offer waiting.
  std::optional<std::string> Resume(std::uint64_t position);

  /// Message + LF, while a chat is connected; otherwise nothing.
  void SendChat(std::string_view message);
  /// Closes everything; raises nothing.
  void Close();

  /// What the current offer is for.
  Role OfferRole() const { return role_; }
  /// Where the current offer stands.
  Stage OfferStage() const { return stage_; }
  /// The port offered (0 for a passive offer of our own).
  std::uint16_t Port() const { return port_; }
  /// The name offered (or answered), as the peer sees it.
  const std::string& FileName() const { return name_; }
  /// The size offered (or answered).
  std::uint64_t FileSize() const { return size_; }
  /// Where the transfer starts: 0, or the accepted resume position.
  std::uint64_t StartPosition() const { return start_; }
  /// Acknowledged (sending) or received bytes, counted from the file's start.
  std::uint64_t Transferred() const;
  /// The peer's address once it connected ("127.0.0.1", "::1").
  const std::string& PeerAddress() const { return peerAddress_; }

 private:
  class ListenerEvents;
  class PeerEvents;
  using Life = std::weak_ptr<void>;

  void Reset();
  void RequireTimer();
  std::string Listen();
  std::string AddressToOffer() const;
  /// Every offer starts clean with an address to put in its text, and ends
  /// waiting a bounded time for the peer; lateReason says who was late.
  std::string BeginOffer();
  std::string BeginSendOffer(std::string_view name);
  std::string ListenToSend(std::string_view name, const std::string& address);
  std::string BeginPassiveOffer(std::string_view name, std::string_view token);
  std::string PassiveOffered(std::string_view name, const std::string& address, std::string_view token);
  void AwaitPeer(Role role, std::string_view lateReason);
  void OpenFile(const std::filesystem::path& file);
  /// Takes over an open descriptor of a regular file (closed if it is not one).
  void AdoptFile(int fd, std::string_view what);
  void OnConnectionRequest(std::int32_t requestId);
  void OnPeerConnected();
  void OnArrival();
  void OnPeerClosed();
  void Fail(std::string reason);
  void Finish();
  void FillWindow();
  void TakeAcks(std::string_view bytes);
  void TakeChat(std::string_view bytes);
  void TakeFileData(std::string_view bytes);
  void WaitFor(std::chrono::milliseconds delay, std::string reason);
  void ArmStall();

  platform::Services& services_;
  DccOfferEvents* events_;
  std::unique_ptr<ListenerEvents> listenerEvents_;
  std::unique_ptr<PeerEvents> peerEvents_;
  std::unique_ptr<platform::Socket> listener_;
  std::unique_ptr<platform::Socket> peer_;
  std::unique_ptr<platform::Timer> timer_;
  std::unique_ptr<platform::Timer> paceTimer_;

  DccOfferLimits limits_;
  std::string listenAddress_;      ///< empty: not chosen by the host
  std::string connectionAddress_;  ///< empty: not known
  std::string offerAddress_;
  std::string expectedPeer_;
  std::string token_;  ///< of a passive offer of our own

  Role role_ = Role::None;
  Stage stage_ = Stage::Idle;
  std::uint16_t port_ = 0;
  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::string peerAddress_;
  int fd_ = -1;
  std::optional<DccAckWindow> window_;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point sendStarted_{};
  std::string arrival_;
  std::string chatLine_;

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tavlo
