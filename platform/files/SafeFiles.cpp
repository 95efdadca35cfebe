/*
 * Creates, opens, replaces and copies files and makes folders without trusting names that other
 * users could plant. OpenSafeFile is the one way in: ReplaceFileSafely and CopyToNewFile create
 * their targets through it with FileCreation::New, and on failure close and unlink what they made.
 * UnsafeFolderReason judges one folder by lstat, and MakeSafeFolders applies it to the root and to
 * each component it walks.
 */
#include "platform/files/SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace vlm::platform {

namespace {

// ELOOP here comes from O_NOFOLLOW meeting a link as the last component, and EEXIST from O_EXCL
// meeting an existing name.
std::string Reason(const std::string& path, int error) {
  if (error == ELOOP)
    return path + " is a symbolic link; it is not followed (remove it if it is not yours)";
  if (error == EEXIST) return path + " already exists; it is not overwritten";
  return path + ": " + std::strerror(error);
}

// write() may take only part of the buffer, so it loops; EINTR is retried, and any other error
// leaves errno for the caller's message.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Keeps the permission, set-id and sticky bits and drops the file type: a sticky world-writable
// folder with st_mode 041777 prints as 1777.
std::string OctalMode(mode_t mode) {
  std::ostringstream out;
  out << std::oct << (mode & 07777);
  return out.str();
}

}  // namespace

UniqueFd OpenSafeFile(const std::string& path, int accessFlags, FileCreation creation, mode_t mode,
                      std::string& error) {
  // Only `creation` decides whether a file is made, so O_CREAT and O_EXCL passed in accessFlags
  // are dropped.
  const int base = (accessFlags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd;
  // IfMissing: made new where possible; an existing name is opened without O_CREAT. The
  // name may vanish between the two opens (another program removed it): try again.
  for (int attempt = 0; attempt < 3 && !fd.valid(); ++attempt) {
    if (creation != FileCreation::Never) {
      fd.reset(::open(path.c_str(), base | O_CREAT | O_EXCL, mode));
      if (fd.valid()) return fd;  // ours: made just now
      if (errno != EEXIST || creation == FileCreation::New) {
        error = "cannot create " + Reason(path, errno);
        return {};
      }
    }
    // O_NONBLOCK so that a FIFO planted under our name cannot hold the open; it is refused
    // below anyway, and regular files ignore the flag.
    fd.reset(::open(path.c_str(), base | O_NONBLOCK));
    if (!fd.valid()) {
      // With IfMissing, O_EXCL fails with EEXIST, then the plain open fails with ENOENT because
      // the name was removed in between, and the loop tries again; three such rounds end at "keeps
      // disappearing". With Never, ENOENT fails at once.
      if (errno == ENOENT && creation != FileCreation::Never) continue;
      error = "cannot open " + Reason(path, errno);
      return {};
    }
  }
  if (!fd.valid()) {
    error = "cannot open " + path + ": it keeps disappearing";
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "cannot open " + path + ": not a regular file";
    return {};
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Cleared so the descriptor carries only the caller's flags; if F_GETFL fails, the flags stay as
  // they are.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReplaceFileSafely(const std::string& path, const std::string& content, mode_t mode,
                       std::string& error) {
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  // A name left by an earlier run of ours (same pid after a reboot) or planted: either way it is
  // not ours now. unlink() removes a link itself, never what it points to.
  ::unlink(temporary.c_str());
  UniqueFd fd = OpenSafeFile(temporary, O_WRONLY, FileCreation::New, 0600, error);
  if (!fd.valid()) return false;
  // fchmod sets `mode` exactly, despite the 0600 and umask at creation, and fsync puts the content
  // on disk before the rename shows it under `path`.
  if (!WriteAll(fd.get(), content.data(), content.size()) || ::fchmod(fd.get(), mode) != 0 ||
      ::fsync(fd.get()) != 0) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    fd.reset();
    ::unlink(temporary.c_str());
    return false;
  }
  // Closed before the rename; on failure the temporary is unlinked so no .new- file stays behind.
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool CopyToNewFile(const std::string& from, const std::string& to, mode_t mode,
                   std::string& error) {
  UniqueFd in = OpenSafeFile(from, O_RDONLY, FileCreation::Never, 0, error);
  if (!in.valid()) return false;
  UniqueFd out = OpenSafeFile(to, O_WRONLY, FileCreation::New, mode, error);
  if (!out.valid()) return false;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !WriteAll(out.get(), buffer, static_cast<size_t>(n))) {
      error = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
      out.reset();
      ::unlink(to.c_str());
      return false;
    }
  }
  // Applied after the copy so that `to` ends with exactly `mode`, not `mode` less the umask it was
  // created with.
  if (::fchmod(out.get(), mode) != 0) {
    error = "cannot set the mode of " + to + ": " + std::strerror(errno);
    out.reset();
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

std::string UnsafeFolderReason(const std::string& path, bool allowSticky) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "cannot use the folder " + Reason(path, errno);
  if (S_ISLNK(st.st_mode))
    return "the folder " + path +
           " is a symbolic link; name the folder it points to instead (links there are not "
           "followed)";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  const uid_t me = ::geteuid();
  if (st.st_uid != 0 && st.st_uid != me)
    return "the folder " + path + " belongs to user " + std::to_string(st.st_uid) +
           ", who could replace the files in it; use a folder owned by root or by user " +
           std::to_string(me);
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  // Group or other write access fails unless allowSticky is set and the sticky bit is on: /tmp at
  // mode 1777 passes only with allowSticky.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(allowSticky && sticky))
    return "the folder " + path + " is writable by other users (mode " + OctalMode(st.st_mode) +
           "); make it writable only by its owner (chmod go-w " + path + ")";
  return {};
}

bool MakeSafeFolders(const std::string& root, const std::string& relative, mode_t mode,
                     std::string& error) {
  namespace fs = std::filesystem;
  error = UnsafeFolderReason(root, true);
  if (!error.empty()) return false;
  fs::path current = root;
  for (const auto& part : fs::path(relative)) {
    // Iterating "/a/./b/" yields "/", "a", ".", "b" and an empty name; only real names are walked.
    if (part.empty() || part == "." || part == "/") continue;
    if (part == "..") {
      error = "the folder " + relative + " may not climb out of " + root;
      return false;
    }
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) {
      // Exactly `mode`, whatever the umask: readers of other users may need to pass.
      ::chmod(current.c_str(), mode);
    } else if (errno != EEXIST) {
      error = "cannot make the folder " + Reason(current.string(), errno);
      return false;
    }
    // A component that already existed (EEXIST) is checked as well. For example, "vlm/data" under
    // /var/lib makes or checks /var/lib/vlm, then /var/lib/vlm/data, and stops at the first that
    // fails.
    error = UnsafeFolderReason(current.string());
    if (!error.empty()) return false;
  }
  return true;
}

}  // namespace vlm::platform
