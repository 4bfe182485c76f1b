// An offer that names an IPv6 peer: the dispatcher passes the literal on, and
// the DCC component connects to it over IPv6.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "tavlo/irc.hpp"
#include "tavlo/dcc.hpp"
#include "fake_socket.hpp"
#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A chat offer travels as text through an IRC component on fake sockets, and the address and port
// caught from it are handed to a DCC component on a real loop. That component connects to a plain
// asio listener on the IPv6 loopback, and one line then goes each way.
struct OfferCatcher : tavlo::IrcEvents {
  std::string ip;
  std::uint16_t port = 0;
  void RequestDCC(std::string_view, std::string_view, std::string_view, std::string_view IP, std::uint64_t,
                  std::uint16_t RemotePort, tavlo::Request&) override {
    ip = IP;
    port = RemotePort;
  }
};

struct ChatPeer : tavlo::DccEvents {
  std::string heard;
  bool connected = false;
  void Connected() override { connected = true; }
  // Text is appended, so a message that came in several pieces would still compare whole.
  void Chat(std::string_view Message) override { heard += Message; }
};

TEST(DccIpv6, AnIpv6OfferIsAcceptedOverIpv6) {
  tavlo::platform::AsioEventLoop loop;
  tcp::acceptor listener(loop.Context());
  std::error_code error;
  listener.open(tcp::v6(), error);
  // Port 0 lets the system pick a free port, read back below. A failed open or bind leaves its
  // error set, and the test is skipped.
  if (!error) listener.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), error);
  if (error) GTEST_SKIP() << "no IPv6 loopback here: " << error.message();
  listener.listen();
  const std::uint16_t port = listener.local_endpoint().port();

  // The offer goes through the real dispatcher.
  tavlo::testing::FakeServices offline;
  OfferCatcher offers;
  tavlo::iRC irc(offline, &offers);
  irc.SetNick("me");
  offline.Socket(0).SetState(tavlo::platform::SocketState::Connected);
  // The literal is split after \x01 because D and C are hex digits and would otherwise be read as
  // part of the escape.
  offline.Socket(0).Arrive(":bob!b@h PRIVMSG me :\x01" "DCC CHAT chat ::1 " + std::to_string(port) + "\x01\r\n");
  ASSERT_EQ(offers.ip, "::1");
  ASSERT_EQ(offers.port, port);

  tcp::socket peer(loop.Context());
  bool accepted = false;
  // The accept is queued before the component connects, and its handler runs when RunUntil turns
  // the loop.
  listener.async_accept(peer, [&](const std::error_code& e) { accepted = !e; });
  ChatPeer chat;
  tavlo::DCC dcc(loop, &chat);
  dcc.AcceptChatDCC(offers.ip, offers.port);
  ASSERT_TRUE(RunUntil(loop, [&] { return accepted && chat.connected; }, 10s));
  EXPECT_TRUE(peer.remote_endpoint().address().is_v6());

  asio::write(peer, asio::buffer(std::string("hello over v6\n")));
  // The peer wrote a newline, but the expected text has none: the line end is not part of the
  // message.
  ASSERT_TRUE(RunUntil(loop, [&] { return chat.heard == "hello over v6"; }, 10s)) << chat.heard;
  dcc.SendChat("back");
  asio::streambuf answer;
  asio::read_until(peer, answer, '\n');
  // The whole buffer is compared, so extra bytes read along with the line would fail the test too.
  EXPECT_EQ(std::string(asio::buffers_begin(answer.data()), asio::buffers_end(answer.data())), "back\n");
}

}  // namespace
