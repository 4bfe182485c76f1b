#pragma once
// Folders the bot must not write received files into, nor offer to anyone:
// the root and the system's own folders.

#include <filesystem>
#include <optional>
#include <string>

namespace tavlo::bot {

// The system folder that `folder` is, or lies in, once its symbolic links
// and ".." are resolved (a part that does not exist yet is taken as
// written); nothing for a folder of the bot's own. Refused:
//   "/" itself, and the shared parents /home, /root, /var, /var/lib,
//     /var/cache and /var/log themselves (a folder inside them is fine:
//     /var/lib/tavlo-bot, /home/me/downloads);
//   /bin, /boot, /dev, /etc, /lib, /lib32, /lib64, /libx32, /proc, /run,
//     /sbin, /sys, /usr and /var/spool, and everything inside them: a
//     file written there can change how the machine runs (a cron job, a
//     library, a device), and one offered from there can hold its secrets.
std::optional<std::string> SystemFolder(const std::filesystem::path& folder);

}  // namespace tavlo::bot
