// The HTTP server of `velmora serve`: one libmicrohttpd daemon, started by the constructor and
// stopped by the destructor. The library parses the requests; this class sets its limits and
// hands each request, as a value, to a handler that returns the whole answer.
//
// Limits (ServerLimits): a connection's request line and headers must fit its memory pool
// (a larger header is answered 431 and the connection closed), at most MaxConnections are open
// (further ones are accepted and closed at once), and a connection that sends nothing for
// TimeoutSeconds is closed, so slow or idle clients cannot hold the server. Only the request
// line and headers are read: a request is answered when its headers are in, and a body, which no
// route takes, is never read.
//
// Threads: the handler runs on the daemon's worker threads (ServerLimits::Threads of them), so it
// may be called concurrently; it must be thread-safe.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace vlm::web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string Method;  // "GET"
  std::string Path;    // the URL's path, percent-decoded ("/api/v1/report")
  HeaderList Query;    // the query's pairs in order, percent-decoded
  std::string Accept;
  std::string Authorization;  // empty when absent
};

struct HttpResponse {
  int Status = 200;
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Body;
  HeaderList Headers;  // further headers ("Allow", "WWW-Authenticate")
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Where to listen: "127.0.0.1:8795", "[::1]:8795", "0.0.0.0:8795", "[::]:8795".
struct ListenAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
  bool Six = false;
  bool Loopback = false;  // 127.0.0.0/8 or ::1
  std::string Text;       // as given
};

// Raises std::invalid_argument naming what is wrong ("no port", "not an IP address").
ListenAddress ParseListenAddress(std::string_view Text);

struct ServerLimits {
  unsigned MaxConnections = 512;
  unsigned TimeoutSeconds = 10;
  size_t MemoryPerConnection = 32 * 1024;  // request line and headers, and the buffers
  unsigned Threads = 2;
};

class HttpServer {
 public:
  // Listens at once; raises std::runtime_error with the reason when it cannot.
  HttpServer(const ListenAddress& Where, const ServerLimits& Limits, HttpHandler Handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the one the system chose for port 0).
  uint16_t Port() const;

 private:
  HttpHandler FHandler;
  MHD_Daemon* FDaemon = nullptr;
};

}  // namespace vlm::web
