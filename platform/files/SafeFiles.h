// Opening and making files and folders without following a name someone else planted.
//
// The service runs as root and writes into a folder whose path an administrator (or the
// environment: VLM_COMMON_APPDATA) chooses. If any user but the owner can add names there, a
// symbolic link named like one of our files makes a plain open() write through it into a file
// that user could never touch. So every file the programs create is opened here:
//   - O_NOFOLLOW: a symbolic link as the last component fails with ELOOP instead of being
//     followed (links in the folders above are the folder check's business, below);
//   - O_CLOEXEC: programs we start (the tray, systemctl) never inherit our descriptors;
//   - O_EXCL for anything that is new, so a planted hard link or file is never taken as ours;
//   - only regular files: a FIFO or device under our name would block or misbehave.
// Errors come back as a message that names the path and the reason; nothing here throws.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/UniqueFd.h"

namespace vlm::platform {

enum class FileCreation {
  Never,      // the file must exist
  IfMissing,  // made new (O_EXCL) when missing, else the existing regular file is opened
  New,        // must not exist yet (O_EXCL)
};

// Opens `path` with `accessFlags` (O_RDONLY, O_WRONLY or O_RDWR, plus O_APPEND/O_TRUNC if
// wanted) and O_NOFOLLOW | O_CLOEXEC. A new file gets `mode` (less the umask). An invalid
// descriptor comes back with `error` set.
UniqueFd OpenSafeFile(const std::string& path, int accessFlags, FileCreation creation, mode_t mode,
                      std::string& error);

// Writes `content` to a new file beside `path` and renames it over `path`: readers see the old
// file or the new one, never half of one, and a link planted under the final name is replaced,
// not written through. The file gets `mode` exactly (umask does not apply).
bool ReplaceFileSafely(const std::string& path, const std::string& content, mode_t mode,
                       std::string& error);

// Copies the regular file `from` into the new file `to` (which must not exist) with `mode`.
// On failure nothing is left under `to` that this call made.
bool CopyToNewFile(const std::string& from, const std::string& to, mode_t mode, std::string& error);

// Whether the folder `path` may hold files the programs create: a real folder (not a link),
// owned by root or by this process's user, and writable by nobody else (group or others). A
// world-writable folder with the sticky bit (/tmp) only passes when `allowSticky` is set. Empty
// when it may; else a message saying why not and how to fix it.
std::string UnsafeFolderReason(const std::string& path, bool allowSticky = false);

// Makes `root`/`relative` one component at a time with `mode` exactly (missing components only,
// whatever the umask) and
// checks every component: `root` itself with UnsafeFolderReason(root, true), each component
// below it strictly. False with `error` set at the first one that is missing and cannot be
// made, or that another user could change.
bool MakeSafeFolders(const std::string& root, const std::string& relative, mode_t mode,
                     std::string& error);

}  // namespace vlm::platform
