// IrcClient: the receive path from the server socket's data to the dispatcher.
#include "client/irc_client.hpp"
#include "client/split_line.hpp"

namespace tavlo {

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
  const auto dispatch = [this](std::string_view line) { DispatchLine(line); };
  try {
    do {
      arrivedInPass_ = false;
      socket_->GetData(arrival_);
      reader_.Append(arrival_, dispatch);
    } while (arrivedInPass_);
  } catch (...) {
    // A host handler threw; it goes on to the event loop's caller. The reader
    // keeps the lines it had not dispatched, and so does the socket: the next
    // pump goes on with them, since a server waiting for our PONG to one of
    // them may send nothing more until it has it.
    ResumeAfterThrow();
    throw;
  }
}

void client::IrcClient::ResumeAfterThrow() {
  // Taken only once a handler has thrown: most components never need it.
  if (!resume_) resume_ = services_.CreateTimer();
  // Services without timers go on at the next arrival instead.
  if (!resume_ || resume_->Pending()) return;
  resume_->Start(std::chrono::steady_clock::duration::zero(), [this] { OnDataArrival(0); });
}

void client::IrcClient::DispatchLine(std::string_view line) {
  if (line.empty() || line.front() != '@') {
    DispatchRest(line, line);
    return;
  }
  // The tags are readable during every event of this line, RawData's too,
  // and gone after it, also when a host handler throws.
  const std::string_view rest = tags_.Cut(line);
  struct ClearTags {
    MessageTags& tags;
    ~ClearTags() { tags.Clear(); }
  } clearTags{tags_};
  DispatchRest(line, rest);
}

void client::IrcClient::DispatchRest(std::string_view line, std::string_view rest) {
  const client::LineFields fields = client::SplitLine(rest);
  NoteServerFacts(fields);
  if (state_) [[unlikely]] {
    DispatchTracked(line, rest, fields);
    return;
  }
  events_->RawData(line);
  if (caps_.Listening()) caps_.OnLine(rest);
  client::HandleServerMessage(*this, client::ParsedMessage(fields, rest));
}

// The same steps, with the state tracker around them (see <tavlo/state.hpp>);
// apart, so that a component without tracking runs exactly the path above.
void client::IrcClient::DispatchTracked(std::string_view line, std::string_view rest, const LineFields& fields) {
  const client::ParsedMessage message(fields, rest);
  const client::state::StateTracker::Scope tracked(*state_, message, nick_, isupport_);
  events_->RawData(line);
  if (caps_.Listening()) caps_.OnLine(rest);
  client::HandleServerMessage(*this, message);
}

}  // namespace tavlo
