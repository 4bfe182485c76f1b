#include "unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tavlo::testing {

std::vector<std::string> AsUnprivileged(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  std::vector<std::string> wrapped{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

void GiveToUnprivileged(const std::string& dir) {
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("nobody");
  const group* team = ::getgrnam("nogroup");
  if (!user || !team) return;
  const auto give = [&](const std::filesystem::path& path) {
    (void)::chown(path.c_str(), user->pw_uid, team->gr_gid);
  };
  give(dir);
  ::chmod(dir.c_str(), 0755);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) give(entry.path());
}

}  // namespace tavlo::testing
