#pragma once
// What --serve-dir offers: the plain files at the top of one folder, and
// nothing that leads out of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::bot {

// A folder with more entries than this is listed only this far (in the
// folder's order, then sorted), so a huge folder cannot take the bot's memory.
inline constexpr std::size_t kMaxServedFiles = 10000;

struct ServedFile {
  std::string name;            // as listed and as offered
  std::filesystem::path path;  // no symbolic link in it: what is opened
  std::uint64_t size = 0;
};

// The files of `folder` that may be sent, sorted by name: regular files at
// its top level, and symbolic links there whose target (every link on the
// way resolved) is a regular file inside the folder. Left out: hidden names
// (a leading dot), names that the bot would not write itself (control or
// bidirectional characters, bytes that are not UTF-8, over-long names: see
// SafeBaseName), names with a double quote, folders, devices, and links that
// lead elsewhere or nowhere. A folder that cannot be read lists nothing.
std::vector<ServedFile> ListServedFiles(const std::filesystem::path& folder,
                                        std::size_t maxFiles = kMaxServedFiles);

// Whether a name may be listed and sent at all (see ListServedFiles).
bool IsServableName(std::string_view name);

// The listed file called exactly `name`, checked again now.
std::optional<ServedFile> FindServedFile(const std::filesystem::path& folder, std::string_view name);

// "512 B", "3.0 KiB", "20.0 MiB", "1.5 GiB".
std::string SizeText(std::uint64_t bytes);

// The NOTICE lines of page `page` (from 1) of a listing: a heading, then the
// page's names with their sizes, as many to a line as fit in `lineBytes`
// (so a page costs the server a line or two). A page past the end names the
// last one.
inline constexpr std::size_t kListingLineBytes = 400;
std::vector<std::string> ListingPage(const std::vector<ServedFile>& files, std::size_t page, std::size_t perPage,
                                     std::size_t lineBytes = kListingLineBytes);

}  // namespace tavlo::bot
