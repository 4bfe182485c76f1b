// The cost of sending chat: one PRIVMSG for a short message, and the cut
// into relayed-line pieces for long ones (ASCII words and multi-byte text).
#include <benchmark/benchmark.h>

#include <string>

#include "fake_socket.hpp"
#include "tavlo/irc.hpp"

namespace {

std::string Words(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "lorem ipsum dolor sit amet ";
  text.resize(bytes);
  return text;
}

std::string Utf8(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80";  // no spaces
  return text;
}

void ChannelChat(benchmark::State& state, const std::string& text) {
  tavlo::testing::FakeServices services;
  tavlo::iRC irc(services);
  irc.SetNick("tavlobot");
  auto& server = services.Socket(0);
  server.SetState(tavlo::platform::SocketState::Connected);
  for (auto _ : state) {
    irc.ChannelChat("#chat-offtopic", text);
    benchmark::DoNotOptimize(server.sent.data());
    server.sent.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ChannelChat_Words(benchmark::State& state) { ChannelChat(state, Words(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_ChannelChat_Words)->ArgName("bytes")->Arg(100)->Arg(600)->Arg(2000);

void BM_ChannelChat_Utf8(benchmark::State& state) { ChannelChat(state, Utf8(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_ChannelChat_Utf8)->ArgName("bytes")->Arg(600)->Arg(2000);

}  // namespace

namespace {

// The floor under the figures above: the same 100-byte line handed over raw.
void BM_SendRaw(benchmark::State& state) {
  tavlo::testing::FakeServices services;
  tavlo::iRC irc(services);
  auto& server = services.Socket(0);
  server.SetState(tavlo::platform::SocketState::Connected);
  const std::string line = "PRIVMSG #chat-offtopic :" + Words(100);
  for (auto _ : state) {
    irc.SendRaw(line);
    benchmark::DoNotOptimize(server.sent.data());
    server.sent.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_SendRaw);

}  // namespace
