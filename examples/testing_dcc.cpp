// docs/testing.md's DCC recipes: the kit's DCC peers on the far side of a
// host's DccOffer and DCC components. Exit 0 when all hold.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <tavlo/tavlo.hpp>
#include <tavlo/testing.hpp>

using namespace std::chrono_literals;
namespace kit = tavlo::testing;

int failures = 0;
void Check(bool holds, const std::string& what) {
  if (holds) return;
  std::cerr << "FAIL: " << what << "\n";
  ++failures;
}

struct Outcome : tavlo::DccOfferEvents {
  bool done = false;
  std::string failed;
  void Done() override { done = true; }
  void Failed(std::string_view reason) override { failed = reason; }
};

void OfferToReceivers(const std::string& path) {
  for (bool acknowledging : {true, false}) {
    kit::FakeServices services;
    Outcome outcome;
    tavlo::DccOffer offer(services, &outcome);
    offer.SetOfferAddress("192.0.2.1");
    kit::DccReceiver receiver(services, acknowledging);
    receiver.TakeOffer(offer.OfferSend(path, "report.txt"));  // the text the host would send
    services.Pump();
    if (acknowledging) {
      Check(outcome.done && receiver.Complete(), "an acknowledging receiver gets the whole file");
    } else {
      services.Advance(2min);  // the offer's stall timeout
      Check(outcome.failed.find("no progress") == 0, "a receiver that never acknowledges is cut");
    }
  }
}

struct Download : tavlo::DccEvents {
  tavlo::DCC dcc;
  std::string data;
  explicit Download(tavlo::platform::Services& services) : dcc(services, this) {}
  void Recv(std::span<const std::uint8_t> bytes, std::uint64_t) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto ack = tavlo::DccAcknowledgement(data.size());
    dcc.DCCSend(ack);
  }
};

void DownloadFromASender() {
  kit::FakeServices services;
  kit::DccSender sender(services, "notes.txt", std::string(50000, 'n'));
  Download download(services);
  download.dcc.SetDCCType(tavlo::DCC_Type::DCC_RECV);
  const auto offer = tavlo::ParseDccOffer(sender.OfferText());
  download.dcc.AcceptSendDCC(offer->address, offer->port, offer->size, offer->file);
  services.Pump();
  Check(download.data.size() == 50000 && sender.Complete(), "the sender's file arrives, acknowledged");
}

int main() {
  const std::string path = "tavlo-testing-dcc.txt";
  std::ofstream(path) << std::string(200000, 'r');
  OfferToReceivers(path);
  DownloadFromASender();
  std::remove(path.c_str());
  if (failures == 0) std::cout << "ok: DCC peers\n";
  return failures == 0 ? 0 : 1;
}
