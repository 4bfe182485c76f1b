#pragma once
// IRC text as a JSON string. IRC text is bytes of no declared encoding:
// valid UTF-8 is written as it is, and every other byte as the code point of
// the same value (U+0080 to U+00FF), so a line is always valid JSON and plain
// ASCII and UTF-8 chat reads naturally. Shared by the programs' JSON event
// lines and the testing kit's records, which must read alike. Internal.

#include <string>
#include <string_view>

namespace tavlo::convert {

// Appends `bytes` to `out` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view bytes);

}  // namespace tavlo::convert
