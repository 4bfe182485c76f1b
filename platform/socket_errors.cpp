#include "platform/socket_errors.hpp"

#include <asio/error.hpp>

namespace tavlo::platform {
namespace {

Errc Classify(const std::error_code& native) {
  struct Row {
    std::errc condition;
    Errc code;
  };
  static constexpr Row kRows[] = {
      {std::errc::connection_refused, Errc::Refused},
      {std::errc::timed_out, Errc::TimedOut},
      {std::errc::network_unreachable, Errc::Unreachable},
      {std::errc::host_unreachable, Errc::Unreachable},
      {std::errc::network_down, Errc::Unreachable},
      {std::errc::connection_reset, Errc::Reset},
      {std::errc::broken_pipe, Errc::Reset},
      {std::errc::connection_aborted, Errc::Reset},
  };
  for (const Row& row : kRows)
    if (native == row.condition) return row.code;
  return Errc::Other;
}

}  // namespace

std::error_code Native(const std::error_code& error) {
  if (error.category() == asio::system_category()) return {error.value(), std::system_category()};
  return error;
}

SocketError SystemFailure(const std::error_code& error) {
  const std::error_code native = Native(error);
  const bool isErrno = native.category() == std::system_category() || native.category() == std::generic_category();
  return SocketError{isErrno ? native.value() : 0, native.message(), make_error_code(Classify(native))};
}

SocketError Failure(Errc code, std::string description, int number) {
  return SocketError{number, std::move(description), make_error_code(code)};
}

std::string DurationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace tavlo::platform
