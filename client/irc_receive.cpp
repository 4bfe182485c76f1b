// IrcClient: the receive path from the server socket's data to the dispatcher.
#include "client/irc_client.hpp"
#include "client/split_line.hpp"

namespace tavlo {

void client::IrcClient::OnDataArrival(std::size_t bytesArrived) {
  totalBytes_ += bytesArrived;
  if (reader_.InPass()) {
    // A handler is pumping inside a pass. The data stays in the socket until
    // the pass is over: taking it now would hold it here without limit and
    // let the socket read on, defeating its back-pressure.
    arrivedInPass_ = true;
    return;
  }
  const auto dispatch = [this](std::string_view line) { DispatchLine(line); };
  do {
    arrivedInPass_ = false;
    socket_->GetData(arrival_);
    reader_.Append(arrival_, dispatch);
  } while (arrivedInPass_);
}

void client::IrcClient::DispatchLine(std::string_view line) {
  const client::LineFields fields = client::SplitLine(line);
  NoteServerFacts(fields);
  events_->RawData(line);
  client::HandleServerMessage(*this, fields.prefix, fields.command, fields.middle, fields.trailing);
}

}  // namespace tavlo
