// A host that handles both an iRC's and a DccOffer's events in one class,
// as docs/library.md shows: it must build against the installed headers
// with -Wall -Wextra -Wpedantic -Woverloaded-virtual -Wshadow -Werror, so
// no event of one sink hides an event of the other.
#include <tavlo/tavlo.hpp>

struct Host : tavlo::IrcEvents, tavlo::DccOfferEvents {
  void Connected() override {}
  void PeerConnected(std::string_view) override {}
  void Failed(std::string_view) override {}
  void ChannelChat(std::string_view, std::string_view, std::string_view, std::string_view) override {}
};

int main() {
  Host host;
  tavlo::platform::SocketError error(1, "x");
  (void)error;
  (void)host;
}
