// What the tests of `velmora serve` share: the server started as a process of its own on a port
// the system chooses, and a plain HTTP/1.1 client over a socket (no proxy settings, no library
// that would tidy a request up: the tests send exactly the bytes they mean).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Command.h"

namespace vlm::test {

struct HttpReply {
  int Status = 0;  // 0: the connection closed without a status line
  std::string Head;
  std::string Body;
  std::string Header(const std::string& Name) const {
    std::istringstream lines(Head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > Name.size() && strncasecmp(line.c_str(), Name.c_str(), Name.size()) == 0 &&
          line[Name.size()] == ':')
        return line.substr(Name.size() + 2);
    }
    return "";
  }
};

// A connected TCP socket to 127.0.0.1:`Port`, or -1.
inline int ConnectLoopback(uint16_t Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Sends `Request` as it is and reads the answer up to the server's close.
inline HttpReply RawRequest(uint16_t Port, const std::string& Request) {
  HttpReply reply;
  const int fd = ConnectLoopback(Port);
  if (fd < 0) return reply;
  size_t sent = 0;
  while (sent < Request.size()) {
    const ssize_t n = ::send(fd, Request.data() + sent, Request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (a refused header): read what it said
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
  reply.Status = std::stoi(all.substr(9, 3));
  reply.Head = all.substr(0, end + 2);
  reply.Body = all.substr(end + 4);
  return reply;
}

inline HttpReply Get(uint16_t Port, const std::string& Target, const std::string& Headers = "") {
  return RawRequest(Port, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Headers +
                              "Connection: close\r\n\r\n");
}

// `velmora serve ARGS` with `Env`, until the object goes. Port() is 0 when it did not start
// listening (then Stderr() says why and ExitStatus() how it ended).
class ServeProcess {
 public:
  ServeProcess(const std::string& Folder, const std::vector<std::string>& Args,
               const std::vector<std::string>& Env)
      : FErr(Folder + "/serve.err") {
    std::vector<std::string> argv{VLM_BIN_DIR "/velmora", "serve"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    FPid = Spawn(argv, Env, Folder + "/serve.out", FErr);
    const std::regex listening("listening on http://[^ ]*:([0-9]+)/");
    for (int i = 0; i < 200 && FPid > 0; ++i) {
      std::smatch m;
      const std::string err = Stderr();
      if (std::regex_search(err, m, listening)) {
        FPort = static_cast<uint16_t>(std::stoi(m[1]));
        return;
      }
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        FPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~ServeProcess() { Stop(); }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  uint16_t Port() const { return FPort; }
  int ExitStatus() const { return FExit; }
  pid_t Pid() const { return FPid; }
  std::string Stderr() const {
    std::ifstream in(FErr);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // SIGTERM, then the exit status (0 for a clean stop).
  int Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int status = 0;
      ::waitpid(FPid, &status, 0);
      FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      FPid = -1;
    }
    return FExit;
  }

 private:
  std::string FErr;
  pid_t FPid = -1;
  uint16_t FPort = 0;
  int FExit = -1;
};

}  // namespace vlm::test
