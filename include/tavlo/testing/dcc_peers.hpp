#pragma once
/// \file
/// DCC peers for tests, on FakeServices: the other side of a host's DCC and
/// DccOffer components, with no sockets and no threads.
///
///   DccReceiver  takes a file: it connects to the port a DccOffer listens on
///                (TakeOffer), or listens itself for a passive offer
///                (AnswerPassive), and acknowledges what arrives, or not.
///   DccSender    offers a file: a DCC component that accepts the offer
///                (AcceptSendDCC) connects to it and gets the bytes; it can
///                also connect to a host that answered its passive offer.
///
/// Their offer and answer texts are CTCP bodies without the markers, for
/// the scripted server to pass on: server.SayAs("alice", "PRIVMSG bot :\x01" + sender.OfferText() + "\x01").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/testing/fake_services.hpp"

namespace tavlo::testing {

/// A peer that takes a file from a host's DccOffer (or from a passive offer).
class DccReceiver final : public FakePeer {
 public:
  /// A receiver on `services`; `acknowledge` false: it never acknowledges.
  explicit DccReceiver(FakeServices& services, bool acknowledge = true);
  ~DccReceiver() override;
  DccReceiver(const DccReceiver&) = delete;
  DccReceiver& operator=(const DccReceiver&) = delete;

  /// Connects to the port of a send offer's text ('DCC SEND name address
  /// port size'); false when the text is no such offer or nothing listens on
  /// its port. The connection is made on the next Pump.
  bool TakeOffer(std::string_view offerText);
  /// Answers a passive send offer ('DCC SEND name address 0 size token'):
  /// listens on `address` and `port` and gives the answer text for the
  /// offering host, which then connects here. Empty for another text.
  std::string AnswerPassive(std::string_view offerText, std::string address = "192.0.2.20",
                            std::uint16_t port = 5050);

  /// From now on, arrivals are (not) acknowledged.
  void SetAcknowledge(bool acknowledge) { acknowledge_ = acknowledge; }
  /// Closes the connection, as a receiver that gives up does.
  void Close();

  /// A connection is up.
  bool IsConnected() const { return socket_ != nullptr; }
  /// Every byte received so far.
  const std::string& Received() const { return received_; }
  /// The offered size (0 before an offer).
  std::uint64_t ExpectedSize() const { return size_; }
  /// The whole offered size has arrived.
  bool Complete() const { return size_ > 0 && received_.size() >= size_; }
  /// The component closed the connection.
  bool ClosedByHost() const { return closedByHost_; }

  // FakePeer
  void PeerConnected(FakeSocket& socket) override;
  void PeerReceived(FakeSocket& socket, std::string_view bytes) override;
  void PeerClosed(FakeSocket& socket) override;

 private:
  FakeServices& services_;
  bool acknowledge_;
  FakeSocket* socket_ = nullptr;
  std::string received_;
  std::uint64_t size_ = 0;
  bool closedByHost_ = false;
};

/// A peer that offers a file to a host's DCC component (or answers its
/// passive offer).
class DccSender final : public FakePeer {
 public:
  /// Offers `content` as `name` from `address` and `port`, where a DCC
  /// component that accepts the offer connects.
  DccSender(FakeServices& services, std::string name, std::string content, std::string address = "192.0.2.10",
            std::uint16_t port = 5000);
  ~DccSender() override;
  DccSender(const DccSender&) = delete;
  DccSender& operator=(const DccSender&) = delete;

  /// 'DCC SEND name `<address as a number>` port size'.
  std::string OfferText() const;
  /// 'DCC SEND name 0 0 size token': the host answers with its own address
  /// and port (AnswerPassiveSend), and ConnectToAnswer connects there.
  std::string PassiveOfferText(std::string_view token) const;
  /// Connects to the port of the host's answer to the passive offer; false
  /// when the text is no answer or nothing listens on its port.
  bool ConnectToAnswer(std::string_view answerText);

  /// Bytes handed to the component per arrival.
  void SetBlockSize(std::size_t bytes) { blockSize_ = bytes ? bytes : 1; }
  /// Closes once the whole file is acknowledged (default), as most senders do.
  void SetCloseWhenAcknowledged(bool close) { closeWhenAcknowledged_ = close; }

  /// A connection is up.
  bool IsConnected() const { return socket_ != nullptr; }
  /// The last acknowledgement: the receiver's count of bytes, 32 bits.
  std::uint32_t Acknowledged() const { return acknowledged_; }
  /// The receiver has acknowledged the whole file.
  bool Complete() const { return acknowledged_ == static_cast<std::uint32_t>(content_.size()); }

  // FakePeer
  void PeerConnected(FakeSocket& socket) override;
  void PeerReceived(FakeSocket& socket, std::string_view bytes) override;
  void PeerClosed(FakeSocket& socket) override;

 private:
  FakeServices& services_;
  std::string name_;
  std::string content_;
  std::string address_;
  std::uint16_t port_;
  std::size_t blockSize_ = 4096;
  bool closeWhenAcknowledged_ = true;
  FakeSocket* socket_ = nullptr;
  std::string ackBytes_;
  std::uint32_t acknowledged_ = 0;
};

}  // namespace tavlo::testing
