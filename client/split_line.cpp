#include "client/split_line.hpp"

#include "client/line_scan.hpp"

namespace tavlo::client {

LineFields SplitLine(std::string_view s) { return ScanFields(s); }

}  // namespace tavlo::client
