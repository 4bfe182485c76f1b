#pragma once
// Daemons that refuse root, or slow down under it (ZNC, Anope), run as
// nobody when the tests run as root; otherwise they run as the test does.

#include <string>
#include <vector>

namespace tavlo::testing {

// `argv` behind setpriv when running as root, unchanged otherwise.
std::vector<std::string> AsUnprivileged(std::vector<std::string> argv);
// Hands the folder and everything in it to nobody when running as root, so
// a daemon started through AsUnprivileged can write there.
void GiveToUnprivileged(const std::string& dir);

}  // namespace tavlo::testing
