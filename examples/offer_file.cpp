// Offering a file from a host program: whoever says "!file" in private gets
// FILE by DCC SEND.
//
//   offer_file HOST PORT NICK FILE
#include <tavlo/tavlo.hpp>
#include <tavlo/asio_event_loop.hpp>

#include <filesystem>
#include <iostream>
#include <string>

struct Host : tavlo::IrcEvents, tavlo::DccOfferEvents {
  tavlo::iRC* irc = nullptr;
  tavlo::DccOffer* offer = nullptr;
  std::filesystem::path file;

  void PrivateChat(std::string_view who, std::string_view, std::string_view text) override {
    if (text != "!file") return;
    offer->SetConnectionAddress(irc->ServerSocket().LocalIP());  // listened on, and named in the offer
    const std::string ctcp = offer->OfferSend(file, file.filename().string());
    irc->PrivateChat(who, "\x01" + ctcp + "\x01");  // DCC SEND "name" <ip> <port> <size>
  }
  void Done() override { std::cout << "sent, every byte acknowledged\n"; }
  void Failed(std::string_view reason) override { std::cout << "not sent: " << reason << '\n'; }
};

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: offer_file HOST PORT NICK FILE\n";
    return 2;
  }
  tavlo::platform::AsioEventLoop loop;
  Host host;
  host.file = argv[4];
  tavlo::iRC irc(loop, &host);
  tavlo::DccOffer offer(loop, &host);
  tavlo::DccOfferLimits limits;
  limits.firstPort = 5000;  // the ports a firewall lets in
  limits.lastPort = 5010;
  offer.SetLimits(limits);
  host.irc = &irc;
  host.offer = &offer;
  irc.SetNick(argv[3]);
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo file host");
  irc.Connect(argv[1], argv[2]);
  loop.Run();
}
