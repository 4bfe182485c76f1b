/*
 * Reduces callbacks to additions on public counters that start at zero and are never reset here,
 * so a caller wants a fresh sink or the difference of two readings. Handlers with text go through
 * the private Touch, which counts one event and adds the text sizes; number and enum arguments are
 * then added by the handler itself. RawData goes round Touch, so raw lines stay out of events
 * while their bytes still land in touched. Nothing is locked or atomic: one thread at a time.
 */
#pragma once
// An IrcEvents sink that counts every event and adds up the sizes of its
// text arguments, so the compiler cannot drop any of the work behind them.

#include <cstdint>
#include <string_view>

#include "tavlo/irc_events.hpp"

namespace tavlo::bench {

class CountingSink : public IrcEvents {
 public:
  std::uint64_t events = 0;    // every event but RawData
  std::uint64_t rawLines = 0;  // RawData
  std::uint64_t touched = 0;   // sum of argument sizes
  std::uint64_t privmsgs = 0;  // PrivateChat + ChannelChat

  void Connected() override { ++events; }
  void PrivateChat(std::string_view a, std::string_view b, std::string_view c) override {
    ++privmsgs;
    // Touch also counts the event, so privmsgs is a part of events and not an addition to it.
    Touch(a, b, c);
  }
  void ChannelChat(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override {
    ++privmsgs;
    Touch(a, b, c, d);
  }
  void CTCP(std::string_view a, std::string_view b, std::string_view c) override { Touch(a, b, c); }
  void NickAction(std::string_view a, std::string_view b, std::string_view c) override { Touch(a, b, c); }
  void Disconnect(std::string_view a, std::string_view b, std::string_view c) override { Touch(a, b, c); }
  void Part(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override {
    Touch(a, b, c, d);
  }
  void Join(std::string_view a, std::string_view b, std::string_view c) override { Touch(a, b, c); }
  void ModeStatus(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
                  std::string_view e, Mode m) override {
    Touch(a, b, c, d, e);
    touched += static_cast<std::uint64_t>(m);
  }
  void ChannelStatus(std::string_view a, std::string_view b, Status s) override {
    Touch(a, b);
    touched += static_cast<std::uint64_t>(s);
  }
  void RequestDCC(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
                  std::uint64_t size, std::uint16_t port, Request&) override {
    // The Request argument is left alone: this sink counts the offer and gives no answer to it.
    Touch(a, b, c, d);
    touched += size + port;
  }
  void RawData(std::string_view line) override {
    ++rawLines;
    touched += line.size();
  }
  void ListChannel(std::string_view a, std::string_view b, std::string_view c) override { Touch(a, b, c); }
  void WHO(std::string_view a) override { Touch(a); }
  void WHOIS(std::string_view a) override { Touch(a); }
  void WHOWAS(std::string_view a) override { Touch(a); }
  void DNS(std::string_view a) override { Touch(a); }
  void NAMES(std::string_view a, std::string_view b) override { Touch(a, b); }
  void MOTD(std::string_view a) override { Touch(a); }
  void Error(std::int16_t n, std::string_view a) override {
    Touch(a);
    // Going through 16 unsigned bits keeps a negative number small: -1 adds 65535, where a direct
    // cast to 64 bits would add 2^64-1.
    touched += static_cast<std::uint16_t>(n);
  }
  void Notice(std::string_view a, std::string_view b) override { Touch(a, b); }
  void ReadData(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override {
    Touch(a, b, c, d);
  }
  void ConnectionClosed(std::string_view a) override { Touch(a); }

 private:
  // The fold over + does not compile for an empty pack, which is why Connected raises events by
  // itself. Sizes 5, 3 and 10 add one event and 18 to touched.
  template <class... Views>
  void Touch(Views... views) {
    ++events;
    touched += (views.size() + ...);
  }
};

}  // namespace tavlo::bench
