// Accepts DCC SEND offers and writes each file to tavlo-download.bin.
//   accept_dcc [host [port]]   (127.0.0.1 6667)
//
// The server's events and the peer connection's events go to two sinks.
// IrcEvents and DccEvents both have a Connected(), an Error() and a
// Disconnect(): one class deriving from both would get a single Connected()
// for the server connection and the peer connection alike, and could not
// tell which one came up.
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

#include <tavlo/asio_event_loop.hpp>
#include <tavlo/tavlo.hpp>

// The peer connection of one transfer.
struct Download : tavlo::DccEvents {
  tavlo::DCC dcc;
  std::ofstream file;
  std::uint64_t received = 0;
  explicit Download(tavlo::platform::Services& s) : dcc(s, this) {}

  void Connected() override {  // the peer connection is up
    received = 0;
    // Never a name the peer chose: it could point anywhere.
    file.open("tavlo-download.bin", std::ios::binary | std::ios::trunc);
  }
  void Recv(std::span<const std::uint8_t> data, std::uint64_t) override {
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    received += data.size();
    const auto ack = tavlo::DccAcknowledgement(received);
    dcc.DCCSend(ack);
  }
  void Disconnect() override { file.close(); }
};

// The server connection: offers arrive here.
struct Offers : tavlo::IrcEvents {
  Download& download;
  explicit Offers(Download& d) : download(d) {}

  void Connected() override {}  // registration was sent to the server
  void RequestDCC(std::string_view, std::string_view, std::string_view file, std::string_view ip,
                  std::uint64_t size, std::uint16_t port, tavlo::Request& type) override {
    if (type != tavlo::Request::DCC_RECV) return;
    // Every arrival as Recv, and our acknowledgements never close the link.
    download.dcc.SetDCCType(tavlo::DCCTypeValue::Raw);
    try {
      download.dcc.AcceptSendDCC(ip, port, size, file);
    } catch (const std::exception&) {
      // An address the socket cannot take: the offer came from a stranger, so we stay up.
    }
  }
};

int main(int argc, char** argv) {
  tavlo::platform::AsioEventLoop loop;
  Download download(loop);
  Offers offers(download);
  tavlo::iRC irc(loop, &offers);
  irc.SetNick("tavlofiles");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo files");
  irc.Connect(argc > 1 ? argv[1] : "127.0.0.1", argc > 2 ? argv[2] : "6667");
  loop.Run();
}
