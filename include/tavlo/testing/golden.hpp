#pragma once
/// \file
/// Golden files: the records a test (or tavlo-replay) makes, kept as JSON
/// lines in a file, and compared with what a later run makes. A difference
/// is shown as a unified diff of the records: '-' lines the file has and the
/// run did not make, '+' lines the run made and the file does not have.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/testing/event_recorder.hpp"

namespace tavlo::testing {

/// Empty when the lines are the same; otherwise a unified diff with three
/// lines of context, headed "--- <expectedName>" and "+++ <actualName>".
std::string UnifiedDiff(std::span<const std::string> expected, std::span<const std::string> actual,
                        std::string_view expectedName = "expected", std::string_view actualName = "actual");

/// The lines of a file, without their line ends. Throws std::system_error
/// when it cannot be read.
std::vector<std::string> ReadLines(const std::filesystem::path& file);
/// Writes the lines, each ending in LF, in place of the file's content (the
/// file is replaced whole, never left half written). Throws std::system_error.
void WriteLines(const std::filesystem::path& file, std::span<const std::string> lines);

/// Compares the records with the golden file: empty when they match, the
/// diff otherwise. With `update`, writes the records to the file instead and
/// gives nothing.
std::string CheckGolden(const std::filesystem::path& file, std::span<const EventRecord> records, bool update = false);
/// The same for lines of text: empty when the file holds them, the diff
/// otherwise; with `update`, writes them instead.
std::string CheckGoldenLines(const std::filesystem::path& file, std::span<const std::string> lines,
                             bool update = false);

}  // namespace tavlo::testing
