// iRC: the receive path from the server socket's data to the dispatcher.
#include "client/irc.hpp"
#include "client/split_line.hpp"

namespace tavlo {

void iRC::OnDataArrival(std::size_t bytesArrived) {
  const auto dispatch = [this](std::string_view line) { DispatchLine(line); };
  if (reader_.InPass()) {
    // A handler is pumping inside a pass that still reads arrival_: queue a copy.
    std::string nested;
    socket_->GetData(nested);
    totalBytes_ += bytesArrived;
    reader_.Append(nested, dispatch);
    return;
  }
  socket_->GetData(arrival_);
  totalBytes_ += bytesArrived;
  reader_.Append(arrival_, dispatch);
}

void iRC::DispatchLine(std::string_view line) {
  events_->RawData(line);
  const client::LineFields fields = client::SplitLine(line);
  client::HandleServerMessage(*this, fields.prefix, fields.command, fields.middle, fields.trailing);
}

}  // namespace tavlo
