// DccOffer: listening, accepting one peer, and the three roles after that.
#include "tavlo/dcc_offer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "tavlo/dcc_acknowledgement.hpp"
#include "tavlo/dcc_offer_text.hpp"

namespace tavlo {
namespace {

// The descriptor forms own the descriptor from the call on: one refused before it is adopted is closed here.
template <class Begin>
std::string ClosingOnRefusal(int fileDescriptor, Begin begin) {
  try {
    return begin();
  } catch (...) {
    if (fileDescriptor >= 0) ::close(fileDescriptor);
    throw;
  }
}

DccOfferEvents& NoEvents() {
  static DccOfferEvents none;
  return none;
}

// "::ffff:10.0.0.1" is how a dual-stack listener sees an IPv4 peer.
std::string_view PlainAddress(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.size() > kMapped.size() && address.substr(0, kMapped.size()) == kMapped &&
      address.find('.') != std::string_view::npos)
    address.remove_prefix(kMapped.size());
  return address;
}

bool IsUnspecified(std::string_view address) { return address == "0.0.0.0" || address == "::" || address.empty(); }

std::string Seconds(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

class DccOffer::ListenerEvents final : public platform::SocketEvents {
 public:
  explicit ListenerEvents(DccOffer& owner) : owner_(owner) {}
  void OnConnectionRequest(std::int32_t requestId) override { owner_.OnConnectionRequest(requestId); }
  void OnError(const platform::SocketError& error) override {
    owner_.Fail("listening failed: " + error.description);
  }

 private:
  DccOffer& owner_;
};

class DccOffer::PeerEvents final : public platform::SocketEvents {
 public:
  explicit PeerEvents(DccOffer& owner) : owner_(owner) {}
  void OnConnect() override { owner_.OnPeerConnected(); }
  void OnDataArrival(std::size_t) override { owner_.OnArrival(); }
  void OnClose() override { owner_.OnPeerClosed(); }
  void OnError(const platform::SocketError& error) override { owner_.Fail(error.description); }

 private:
  DccOffer& owner_;
};

DccOffer::DccOffer(platform::Services& services, DccOfferEvents* events)
    : services_(services),
      events_(events ? events : &NoEvents()),
      listenerEvents_(std::make_unique<ListenerEvents>(*this)),
      peerEvents_(std::make_unique<PeerEvents>(*this)),
      timer_(services.CreateTimer()),
      paceTimer_(services.CreateTimer()) {}

DccOffer::~DccOffer() { Reset(); }

void DccOffer::SetEvents(DccOfferEvents* events) { events_ = events ? events : &NoEvents(); }

void DccOffer::SetLimits(const DccOfferLimits& limits) {
  if (limits.firstPort > limits.lastPort)
    throw std::invalid_argument("the first port of the range is above the last");
  limits_ = limits;
  limits_.blockSize = std::max<std::size_t>(limits_.blockSize, 1);
  limits_.window = std::max<std::uint64_t>(limits_.window, 1);
  limits_.maxChatLine = std::max<std::size_t>(limits_.maxChatLine, 1);
}

void DccOffer::Reset() {
  if (timer_) timer_->Cancel();
  if (paceTimer_) paceTimer_->Cancel();
  for (auto* socket : {&listener_, &peer_}) {
    if (!*socket) continue;
    (*socket)->SetEvents(nullptr);
    (*socket)->Close();
    socket->reset();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  role_ = Role::None;
  stage_ = Stage::Idle;
  port_ = 0;
  name_.clear();
  size_ = 0;
  start_ = 0;
  token_.clear();
  peerAddress_.clear();
  window_.reset();
  received_ = 0;
  chatLine_.clear();
  chatLine_.shrink_to_fit();
}

void DccOffer::Close() { Reset(); }

void DccOffer::RequireTimer() {
  if (!timer_ || !paceTimer_) throw std::logic_error("DccOffer needs a service with timers");
}

void DccOffer::SetConnectionAddress(std::string address) {
  const std::string_view plain = PlainAddress(address);
  connectionAddress_ = IsUnspecified(plain) ? std::string() : std::string(plain);
}

const std::string& DccOffer::ListenAddress() const {
  static const std::string kEveryIpv4Interface = "0.0.0.0";
  if (!listenAddress_.empty()) return listenAddress_;
  if (!connectionAddress_.empty()) return connectionAddress_;
  return kEveryIpv4Interface;
}

std::string DccOffer::AddressToOffer() const {
  const std::string& address =
      !offerAddress_.empty() ? offerAddress_ : !connectionAddress_.empty() ? connectionAddress_ : ListenAddress();
  if (IsUnspecified(address))
    throw std::invalid_argument("no address to offer: set one (SetOfferAddress) or listen on a single address");
  return address;
}

void DccOffer::OpenFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  AdoptFile(fd, file.string());
}

void DccOffer::AdoptFile(int fd, std::string_view what) {
  if (fd < 0) throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor), "no file to send");
  struct stat info {};
  errno = 0;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno ? errno : EINVAL;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "not a regular file: " + std::string(what));
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
}

std::string DccOffer::Listen() {
  listener_ = services_.CreateSocket();
  listener_->SetEvents(listenerEvents_.get());
  listener_->SetListenAddress(ListenAddress());
  std::system_error last(std::make_error_code(std::errc::address_in_use), "no port to listen on");
  for (std::uint32_t port = limits_.firstPort; port <= limits_.lastPort; ++port) {
    try {
      listener_->SetLocalPort(static_cast<std::int32_t>(port));
      listener_->Listen();
      port_ = static_cast<std::uint16_t>(listener_->LocalPort());
      return {};
    } catch (const std::system_error& error) {
      last = error;
      listener_->Close();
    }
  }
  listener_->SetEvents(nullptr);
  listener_.reset();
  throw std::system_error(last.code(), std::string("listen on ") + ListenAddress() + " ports " +
                                           std::to_string(limits_.firstPort) + "-" + std::to_string(limits_.lastPort) +
                                           ": " + last.what());
}

std::string DccOffer::BeginOffer() {
  Reset();
  RequireTimer();
  return AddressToOffer();
}

void DccOffer::AwaitPeer(Role role, std::string_view lateReason) {
  role_ = role;
  stage_ = Stage::Offered;
  WaitFor(limits_.acceptTimeout, std::string(lateReason) + " within " + Seconds(limits_.acceptTimeout));
}

std::string DccOffer::BeginSendOffer(std::string_view name) {
  std::string address = BeginOffer();
  DccFileNameToken(name);  // refuses a name that cannot be carried before anything opens
  return address;
}

std::string DccOffer::ListenToSend(std::string_view name, const std::string& address) {
  try {
    Listen();
  } catch (...) {
    Reset();
    throw;
  }
  name_.assign(name);
  AwaitPeer(Role::SendFile, "nobody took the offer");
  return DccSendText(name_, address, port_, size_);
}

std::string DccOffer::OfferSend(const std::filesystem::path& file, std::string_view name) {
  const std::string address = BeginSendOffer(name);
  OpenFile(file);
  return ListenToSend(name, address);
}

std::string DccOffer::OfferSend(int fileDescriptor, std::string_view name) {
  const std::string address = ClosingOnRefusal(fileDescriptor, [&] { return BeginSendOffer(name); });
  AdoptFile(fileDescriptor, name);
  return ListenToSend(name, address);
}

std::string DccOffer::OfferChat() {
  const std::string address = BeginOffer();
  Listen();
  AwaitPeer(Role::Chat, "nobody took the offer");
  return DccChatText(address, port_);
}

std::string DccOffer::BeginPassiveOffer(std::string_view name, std::string_view token) {
  Reset();
  RequireTimer();
  if (token.empty() || token.find_first_of(" \r\n\x01") != std::string_view::npos)
    throw std::invalid_argument("a passive offer needs a token of one word");
  // Behind NAT our address means little, but the text needs one; 0 says "none".
  std::string address = !offerAddress_.empty()        ? offerAddress_
                        : !connectionAddress_.empty() ? connectionAddress_
                                                      : std::string("0.0.0.0");
  (void)DccSendText(name, address, 0, 0);  // checks the name and address
  return address;
}

std::string DccOffer::OfferPassiveSend(const std::filesystem::path& file, std::string_view name,
                                       std::string_view token) {
  const std::string address = BeginPassiveOffer(name, token);
  OpenFile(file);
  return PassiveOffered(name, address, token);
}

std::string DccOffer::OfferPassiveSend(int fileDescriptor, std::string_view name, std::string_view token) {
  const std::string address = ClosingOnRefusal(fileDescriptor, [&] { return BeginPassiveOffer(name, token); });
  AdoptFile(fileDescriptor, name);
  return PassiveOffered(name, address, token);
}

std::string DccOffer::PassiveOffered(std::string_view name, const std::string& address, std::string_view token) {
  name_.assign(name);
  token_.assign(token);
  AwaitPeer(Role::SendFile, "nobody answered the passive offer");
  return DccSendText(name_, address, 0, size_, token_);
}

void DccOffer::ConnectTo(std::string_view host, std::uint16_t port) {
  if (role_ != Role::SendFile || stage_ != Stage::Offered || listener_ || peer_)
    throw std::logic_error("ConnectTo answers a passive send offer that waits");
  peer_ = services_.CreateSocket();
  peer_->SetEvents(peerEvents_.get());
  peer_->SetRemoteHost(std::string(host));
  peer_->SetRemotePort(port);
  peerAddress_.assign(PlainAddress(host));
  peer_->Connect();
}

std::string DccOffer::AnswerPassiveSend(std::string_view name, std::uint64_t size, std::string_view token) {
  const std::string address = BeginOffer();
  DccFileNameToken(name);
  Listen();
  name_.assign(name);
  size_ = size;
  AwaitPeer(Role::ReceiveFile, "the sender did not connect");
  return DccSendText(name_, address, port_, size_, token);
}

std::string DccOffer::AnswerPassiveChat(std::string_view token) {
  const std::string address = BeginOffer();
  Listen();
  AwaitPeer(Role::Chat, "the peer did not connect");
  return DccChatText(address, port_, token);
}

std::optional<std::string> DccOffer::Resume(std::uint64_t position) {
  if (role_ != Role::SendFile || stage_ != Stage::Offered || peer_ || position > size_) return std::nullopt;
  start_ = position;
  std::string text = DccAcceptText(name_, port_, position);
  if (!token_.empty()) text.append(" ").append(token_);
  return text;
}

void DccOffer::SendChat(std::string_view message) {
  if (role_ != Role::Chat || stage_ != Stage::Connected || !peer_) return;
  std::string line(message);
  line.push_back('\n');
  try {
    peer_->SendData(std::string_view(line));
  } catch (const std::system_error& error) {
    Fail(error.what());
  }
}

std::uint64_t DccOffer::Transferred() const {
  if (role_ == Role::ReceiveFile) return received_;
  return start_ + (window_ ? window_->Acknowledged() : 0);
}

void DccOffer::WaitFor(std::chrono::milliseconds delay, std::string reason) {
  timer_->Start(delay, [this, life = Life(life_), reason = std::move(reason)] {
    if (life.expired()) return;
    Fail(reason);
  });
}

void DccOffer::ArmStall() {
  WaitFor(limits_.stallTimeout, "no progress for " + Seconds(limits_.stallTimeout));
}

void DccOffer::OnConnectionRequest(std::int32_t requestId) {
  if (stage_ != Stage::Offered || peer_ || !listener_) return;  // not taken: the connection is closed
  // The listening socket takes the connection itself, so nobody else can
  // connect while it holds one.
  listener_->Close();
  try {
    listener_->Accept(requestId);
  } catch (const std::system_error& error) {
    Fail(std::string("accepting the peer failed: ") + error.what());
    return;
  }
  const std::string address(PlainAddress(listener_->RemoteHost()));
  if (!expectedPeer_.empty() && address != PlainAddress(expectedPeer_)) {
    listener_->Close();
    const Life life = life_;
    events_->Refused(address);
    if (life.expired() || stage_ != Stage::Offered || !listener_) return;
    try {
      listener_->SetLocalPort(port_);
      listener_->Listen();
    } catch (const std::system_error& error) {
      Fail(std::string("listening again failed: ") + error.what());
    }
    return;
  }
  peer_ = std::move(listener_);
  peer_->SetEvents(peerEvents_.get());
  peerAddress_ = address;
  OnPeerConnected();
}

void DccOffer::OnPeerConnected() {
  stage_ = Stage::Connected;
  timer_->Cancel();
  const Life life = life_;
  events_->PeerConnected(peerAddress_);
  if (life.expired() || stage_ != Stage::Connected) return;
  switch (role_) {
    case Role::SendFile:
      window_.emplace(start_, size_, limits_.window);
      sendStarted_ = services_.Now();
      if (window_->Complete()) {
        Finish();
        return;
      }
      ArmStall();
      FillWindow();
      break;
    case Role::ReceiveFile:
      if (size_ == 0) {
        Finish();
        return;
      }
      ArmStall();
      break;
    case Role::Chat:
    case Role::None:
      break;
  }
}

void DccOffer::FillWindow() {
  if (stage_ != Stage::Connected || !window_ || !peer_) return;
  while (std::uint64_t sendable = window_->Sendable()) {
    if (limits_.maxBytesPerSecond != 0) {
      // Each block waits until the rate allows all of it.
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(services_.Now() - sendStarted_);
      const long double allowed = static_cast<long double>(limits_.maxBytesPerSecond) * elapsed.count() / 1e6L;
      const std::uint64_t next = std::min<std::uint64_t>(sendable, limits_.blockSize);
      const long double due = static_cast<long double>(window_->SentBytes() + next);
      if (due > allowed) {
        const auto wait = std::chrono::microseconds(
            static_cast<std::int64_t>((due - allowed) * 1e6L / static_cast<long double>(limits_.maxBytesPerSecond)) + 1);
        paceTimer_->Start(wait, [this, life = Life(life_)] {
          if (!life.expired()) FillWindow();
        });
        return;
      }
    }
    // Paced, a block at a time; otherwise all the window allows, which over
    // plain TCP goes from the file to the socket without passing through here.
    const std::uint64_t next = limits_.maxBytesPerSecond != 0 ? std::min<std::uint64_t>(sendable, limits_.blockSize)
                                                              : sendable;
    try {
      peer_->SendFile(fd_, window_->Position(), next);
    } catch (const std::system_error& error) {
      Fail(error.what());
      return;
    }
    window_->Sent(next);
  }
}

void DccOffer::OnArrival() {
  if (!peer_) return;
  peer_->GetData(arrival_);
  if (stage_ != Stage::Connected) return;
  switch (role_) {
    case Role::SendFile:
      TakeAcks(arrival_);
      break;
    case Role::Chat:
      TakeChat(arrival_);
      break;
    case Role::ReceiveFile:
      TakeFileData(arrival_);
      break;
    case Role::None:
      break;
  }
}

void DccOffer::TakeAcks(std::string_view bytes) {
  const bool grew = window_->Take(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!grew) return;
  ArmStall();
  const Life life = life_;
  events_->Progress(Transferred(), size_);
  if (life.expired() || stage_ != Stage::Connected) return;
  if (window_->Complete()) {
    Finish();
    return;
  }
  FillWindow();
}

void DccOffer::TakeFileData(std::string_view bytes) {
  // Whatever comes past the offered size is not part of the file.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - received_));
  if (take == 0) return;
  received_ += take;
  ArmStall();
  const Life life = life_;
  events_->Received(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), take), received_);
  if (life.expired() || stage_ != Stage::Connected || !peer_) return;
  const auto ack = DccAcknowledgement(received_);
  try {
    peer_->SendData(std::span<const std::uint8_t>(ack));
  } catch (const std::system_error& error) {
    Fail(error.what());
    return;
  }
  events_->Progress(received_, size_);
  if (life.expired() || stage_ != Stage::Connected) return;
  if (received_ == size_) Finish();
}

void DccOffer::TakeChat(std::string_view bytes) {
  const Life life = life_;
  const auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    events_->Chat(line);
    return !life.expired() && stage_ == Stage::Connected;
  };
  // The line held here stays shorter than maxChatLine: a full one goes out.
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::size_t room = limits_.maxChatLine - chatLine_.size();
    const bool lineEnds = end != std::string_view::npos && end <= room;
    if (!lineEnds && bytes.size() < room) {
      chatLine_.append(bytes);
      return;
    }
    const std::size_t take = lineEnds ? end : room;
    chatLine_.append(bytes.substr(0, take));
    bytes.remove_prefix(lineEnds ? take + 1 : take);
    std::string line = std::move(chatLine_);
    chatLine_.clear();
    if (!deliver(line)) return;
  }
}

void DccOffer::OnPeerClosed() {
  if (stage_ != Stage::Connected) return;
  if (role_ == Role::Chat) {
    stage_ = Stage::Done;
    timer_->Cancel();
    if (peer_) {
      peer_->SetEvents(nullptr);
      peer_->Close();
    }
    events_->Closed();
    return;
  }
  Fail("the peer closed the connection at " + std::to_string(Transferred()) + " of " + std::to_string(size_) +
       " bytes");
}

void DccOffer::Fail(std::string reason) {
  if (stage_ == Stage::Done || stage_ == Stage::Failed || stage_ == Stage::Idle) return;
  stage_ = Stage::Failed;
  timer_->Cancel();
  paceTimer_->Cancel();
  for (auto* socket : {&listener_, &peer_}) {
    if (!*socket) continue;
    (*socket)->SetEvents(nullptr);
    (*socket)->Close();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  events_->Failed(reason);
}

void DccOffer::Finish() {
  stage_ = Stage::Done;
  timer_->Cancel();
  paceTimer_->Cancel();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Close sends what is still queued (a receiver's last count) first.
  if (peer_) {
    peer_->SetEvents(nullptr);
    peer_->Close();
  }
  events_->Done();
}

}  // namespace tavlo
