/*
 * Reads a bearer token from a file only after checking, through the open descriptor, that the file
 * is regular, is owned by the caller or by root, and has no mode bits beyond 0640. It then returns
 * the first line with blanks trimmed. The helper Octal formats a mode for the error text. Every
 * refusal is a std::runtime_error that names the path and the reason.
 */
#include "web/TokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vlm::web {
namespace {

std::string Octal(mode_t Mode) {
  char text[8];
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits, so a mode of 0100600 prints as "0600".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(Mode & 07777));
  return text;
}

}  // namespace

std::string ReadTokenFile(const std::string& Path, uid_t Caller) {
  // Opened first and checked through the descriptor, so the file checked is the file read.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // O_NOFOLLOW makes open fail when the last path component is a symlink. O_NONBLOCK keeps a FIFO
  // from blocking the open, and the S_ISREG test below then refuses it.
  if (fd < 0)
    throw std::runtime_error("cannot open the token file " + Path + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, including each throw below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw std::runtime_error("cannot read the token file " + Path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error("the token file " + Path + " is no regular file");
  if (st.st_uid != Caller && st.st_uid != 0)
    throw std::runtime_error("the token file " + Path + " belongs to user " +
                             std::to_string(st.st_uid) +
                             ": it must belong to the user running "
                             "the server or to root");
  // Any bit outside 0640 refuses the file. For example, 0644 & ~0640 leaves 0004, so it is
  // refused, while 0400 leaves 0 and passes. Setuid, setgid and sticky bits are refused too.
  if ((st.st_mode & 07777 & ~mode_t{0640}) != 0)
    throw std::runtime_error("the token file " + Path + " has mode " + Octal(st.st_mode) +
                             ": it must be 0600 or 0640 (chmod 600 " + Path + ")");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw std::runtime_error("cannot read the token file " + Path + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The cap is checked after each append, so reading stops at most one buffer past 65536 bytes.
    if (text.size() > 65536) throw std::runtime_error("the token file " + Path + " is too long");
  }
  // With no line feed, find gives npos and the whole text is kept.
  text = text.substr(0, text.find('\n'));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  text.erase(0, start);
  // An empty file, or a first line of only spaces, tabs or carriage returns, ends here.
  if (text.empty()) throw std::runtime_error("the token file " + Path + " holds no token");
  return text;
}

}  // namespace vlm::web
