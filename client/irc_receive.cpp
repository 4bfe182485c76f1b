// IrcClient: the receive path from the server socket's data to the dispatcher.
#include "client/irc_client.hpp"
#include "client/line_scan_inline.hpp"
#include "client/receive_loop.hpp"

namespace tavlo {

namespace client {
namespace {

bool DetectAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const bool hasAvx2 = DetectAvx2();
// Read once per arrival.
bool useAvx2 = hasAvx2;

}  // namespace

bool ProcessorHasAvx2() { return hasAvx2; }

ReceiveLoop ActiveReceiveLoop() { return useAvx2 ? ReceiveLoop::kAvx2 : ReceiveLoop::kBaseline; }

ReceiveLoop UseReceiveLoop(ReceiveLoop loop) {
  const ReceiveLoop before = ActiveReceiveLoop();
  useAvx2 = loop == ReceiveLoop::kAvx2 && hasAvx2;
  return before;
}

}  // namespace client

void client::IrcClient::OnDataArrival(std::size_t bytesArrived) {
  totalBytes_ += bytesArrived;
  if (bytesArrived > 0 && liveness_.Policy().idle.count() > 0) liveness_.NoteArrival();
  if (reader_.InPass()) {
    // A handler is pumping inside a pass. The data stays in the socket until
    // the pass is over: taking it now would hold it here without limit and
    // let the socket read on, defeating its back-pressure.
    arrivedInPass_ = true;
    return;
  }
  try {
    if (client::useAvx2)
      ReceiveArrivalsAvx2();
    else
      ReceiveArrivals();
  } catch (...) {
    // A host handler threw; it goes on to the event loop's caller. The reader
    // keeps the lines it had not dispatched, and so does the socket: the next
    // pump goes on with them, since a server waiting for our PONG to one of
    // them may send nothing more until it has it.
    ResumeAfterThrow();
    throw;
  }
}

// flatten: the loop and everything it calls in this file, in one function.
// For the AVX2 copy that is what keeps every inlined line of it in AVX2
// code: the out-of-line functions it still calls are the baseline ones.
// The two bodies are written out alike: taken from one inline function the
// AVX2 copy came out slower.
[[gnu::flatten]] void client::IrcClient::ReceiveArrivals() {
  const auto dispatch = [this](std::string_view line) __attribute__((always_inline)) {
    DispatchLine(line, client::BaselineWindowMasks{});
  };
  do {
    arrivedInPass_ = false;
    socket_->GetData(arrival_);
    reader_.Append(arrival_, dispatch);
  } while (arrivedInPass_);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::flatten, gnu::target("avx2")]] void client::IrcClient::ReceiveArrivalsAvx2() {
  // Line ends and window masks found 32 bytes a load.
  const auto masks = [](const char* data, std::size_t size) __attribute__((target("avx2"))) {
    return client::WindowMasksAvx2(data, size);
  };
  const auto dispatch = [this, masks](std::string_view line) __attribute__((always_inline)) {
    DispatchLine(line, masks);
  };
  const auto findEnd = [](const char* data, std::size_t from, std::size_t size)
                           __attribute__((target("avx2"))) {
                             return convert::FindLineEndAvx2(data, from, size);
                           };
  do {
    arrivedInPass_ = false;
    socket_->GetData(arrival_);
    reader_.Append(arrival_, dispatch, findEnd);
  } while (arrivedInPass_);
}
#else
void client::IrcClient::ReceiveArrivalsAvx2() { ReceiveArrivals(); }
#endif

void client::IrcClient::ResumeAfterThrow() {
  // Taken only once a handler has thrown: most components never need it.
  if (!resume_) resume_ = services_.CreateTimer();
  // Services without timers go on at the next arrival instead.
  if (!resume_ || resume_->Pending()) return;
  resume_->Start(std::chrono::steady_clock::duration::zero(), [this] { OnDataArrival(0); });
}

template <class Masks>
void client::IrcClient::DispatchLine(std::string_view line, Masks masks) {
  if (line.empty() || line.front() != '@') [[likely]] {
    DispatchRest(line, line, masks);
    return;
  }
  DispatchTagged(line);
}

void client::IrcClient::DispatchTagged(std::string_view line) {
  // The tags are readable during every event of this line, RawData's too,
  // and gone after it, also when a host handler throws.
  const std::string_view rest = tags_.Cut(line);
  struct ClearTags {
    MessageTags& tags;
    ~ClearTags() { tags.Clear(); }
  } clearTags{tags_};
  DispatchRest(line, rest, client::BaselineWindowMasks{});
}

template <class Masks>
void client::IrcClient::DispatchRest(std::string_view line, std::string_view rest, Masks masks) {
  // The line's one scan: every reader below takes what it needs from it.
  client::ScannedLine scanned = client::scan_detail::ScanLineInline(rest, tags_.All(), masks);
  const Message& message = scanned.message;
  scanned.parsed.SetFull(message);
  struct Current {
    const Message*& current;
    const Message* before;
    ~Current() { current = before; }
  } current{current_, current_};
  current_ = &message;
  NoteServerFacts(message);
  if (state_) [[unlikely]] {
    DispatchTracked(line, message, scanned.parsed);
    return;
  }
  DispatchParsed(line, scanned.parsed);
}

// The line with the state tracker around its events (see <tavlo/state.hpp>);
// a function of its own, so a component without tracking runs only a test.
void client::IrcClient::DispatchTracked(std::string_view line, const Message& message, const ParsedMessage& parsed) {
  // A handler that turns tracking off must not take the tracker away from
  // under the line it is applying: it goes once the line is done.
  struct InLine {
    IrcClient& client;
    explicit InLine(IrcClient& c) : client(c) { ++client.trackedLines_; }
    ~InLine() {
      if (--client.trackedLines_ == 0) client.DropIdleTracker();
    }
  } inLine{*this};
  const client::state::StateTracker::Scope tracked(*state_, message, nick_, isupport_);
  DispatchParsed(line, parsed);
}

void client::IrcClient::DispatchParsed(std::string_view line, const ParsedMessage& parsed) {
  const std::uint64_t session = session_;
  const Message& message = *parsed.Full();
  // Each feature around the handlers costs a line one test while it is off.
  if (lineHooks_) [[unlikely]]
    PoliciesBeforeLine(message);
  events_->RawData(line);
  if (caps_.Listening()) caps_.OnLine(message);
  bool followUp = false;
  if (caps_.EchoMessage() && IsOwnEcho(message)) [[unlikely]]
    events_->OwnMessage(message.Param(0), message.Param(1));
  else if (!ctcpLimit_ || !CtcpOverLimit(message))
    followUp = client::HandleServerMessage(*this, parsed);
  // The lines left out here (own echoes, dropped CTCPs) are PRIVMSG or
  // NOTICE, which the work after the handlers passes by unless a policy is on.
  // The chain reads a line without a sender in its own way (its command may
  // be the line's second word), so what it said holds only when the cut
  // found that its command is the message's.
  if (!parsed.CommandIsMessages()) [[unlikely]]
    followUp = true;
  if (followUp || lineHooks_) [[unlikely]]
    AfterLine(message, session);
}

void client::IrcClient::AfterLine(const Message& message, std::uint64_t session) {
  Ircv3AfterLine(message, session);
  PoliciesAfterLine(message, session);
  // A Reset of the rejoin policy (a 001, a Disconnect) leaves timers for the
  // next line to free; once they are freed the test goes off again.
  NoteLineHooks();
}

const Message& client::IrcClient::CurrentMessage() const {
  static const Message none;
  return current_ != nullptr ? *current_ : none;
}

}  // namespace tavlo
