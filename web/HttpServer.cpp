/*
 * Bridges libmicrohttpd to the request and response values of HttpServer.h. ParseListenAddress
 * turns ADDRESS:PORT text into a socket address, and the constructor starts a daemon on it with
 * the limits, Answer as the request callback and Unescape as the percent-decoder. Answer copies
 * each request into an HttpRequest, runs the handler and queues its HttpResponse. Every library
 * call goes through Mhd(), which raises when the library cannot be used.
 */
#include "web/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "web/MicrohttpdLibrary.h"

namespace vlm::web {
namespace {

const MicrohttpdLibrary& Mhd() {
  return MicrohttpdLibrary::Get();
}

// Called once per query pair; a null key or value is stored as an empty string.
MHD_Result CollectPair(void* Cls, MHD_ValueKind, const char* Key, const char* Value) {
  static_cast<HeaderList*>(Cls)->emplace_back(Key ? Key : "", Value ? Value : "");
  return MHD_YES;
}

std::string HeaderOf(MHD_Connection* Connection, const char* Name) {
  const char* value = Mhd().MHD_lookup_connection_value(Connection, MHD_HEADER_KIND, Name);
  return value ? value : "";
}

// The library's own messages (a refused connection, a request too large for the pool) are
// about one client; one line each on standard error, never a stop.
void LogToStderr(void*, const char* Format, va_list Args) {
  std::fputs("velmora serve: ", stderr);
  std::vfprintf(stderr, Format, Args);
}

MHD_Result Answer(void* Cls, MHD_Connection* Connection, const char* Url, const char* Method,
                  const char*, const char*, size_t* UploadSize, void**) {
  // Cls is &FHandler from the constructor; HttpServer cannot be copied, so that address stays
  // valid while the daemon runs.
  const HttpHandler& handler = *static_cast<const HttpHandler*>(Cls);
  HttpRequest request;
  request.Method = Method ? Method : "";
  request.Path = Url ? Url : "";
  Mhd().MHD_get_connection_values(Connection, MHD_GET_ARGUMENT_KIND, CollectPair, &request.Query);
  request.Accept = HeaderOf(Connection, MHD_HTTP_HEADER_ACCEPT);
  request.Authorization = HeaderOf(Connection, MHD_HTTP_HEADER_AUTHORIZATION);
  // Answered on the first call, when the headers are in: a body that follows is not read
  // (the library closes the connection after the answer instead).
  if (UploadSize) *UploadSize = 0;
  HttpResponse answer;
  // An exception from the handler becomes a 500 carrying its message instead of leaving the
  // library's thread.
  try {
    answer = handler(request);
  } catch (const std::exception& e) {
    answer = {
        500, "text/plain; charset=utf-8", std::string("internal error: ") + e.what() + "\n", {}};
  }
  // MUST_COPY: the body lives in the local `answer`, which is gone once this returns.
  MHD_Response* response = Mhd().MHD_create_response_from_buffer(
      answer.Body.size(), answer.Body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  Mhd().MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
  Mhd().MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : answer.Headers)
    Mhd().MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued =
      Mhd().MHD_queue_response(Connection, static_cast<unsigned>(answer.Status), response);
  // Only this reference is dropped: the queued response stays with the connection until it is
  // sent.
  Mhd().MHD_destroy_response(response);
  return queued;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The library's own percent-decoding, except that "%00" stays as it is: the path and the query
// reach the handler as C strings, where a decoded NUL would cut "/assets/index.html%00.png"
// short to a name that exists.
size_t Unescape(void*, MHD_Connection*, char* Text) {
  char* out = Text;
  for (const char* in = Text; *in; ++in) {
    // A '%' is decoded only when two hex digits follow; "%4", "%zz" or a final '%' is copied as it
    // stands, because the terminating NUL is no hex digit and stops the check.
    const int high = in[0] == '%' ? HexDigit(in[1]) : -1;
    const int low = high >= 0 ? HexDigit(in[2]) : -1;
    // (high | low) is 0 only for "%00"; "%41" writes 'A' and skips the two digits, the loop's ++
    // then passing the second one.
    if (low >= 0 && (high | low) != 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  // Decoding only shrinks the text, so it is rewritten in place and the new length returned.
  return static_cast<size_t>(out - Text);
}

bool LoopbackFour(const in_addr& a) {
  return (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

ListenAddress ParseListenAddress(std::string_view Text) {
  ListenAddress out;
  out.Text = std::string(Text);
  std::string host;
  std::string_view port;
  // A bracket means IPv6: "[::1]:8795" gives host "::1" and port "8795"; a ']' not followed by ':'
  // is refused.
  if (!Text.empty() && Text.front() == '[') {
    const size_t close = Text.find(']');
    if (close == std::string_view::npos || close + 1 >= Text.size() || Text[close + 1] != ':')
      throw std::invalid_argument("\"" + out.Text + "\": write an IPv6 address as [ADDRESS]:PORT");
    host = std::string(Text.substr(1, close - 1));
    port = Text.substr(close + 2);
    out.Six = true;
  } else {
    const size_t colon = Text.rfind(':');
    if (colon == std::string_view::npos)
      throw std::invalid_argument("\"" + out.Text + "\" has no port: write ADDRESS:PORT");
    host = std::string(Text.substr(0, colon));
    port = Text.substr(colon + 1);
    if (host.find(':') != std::string::npos)
      throw std::invalid_argument("\"" + out.Text + "\": write an IPv6 address as [ADDRESS]:PORT");
  }
  unsigned number = 0;
  // Five digits at most keep the number below 100000, so it cannot overflow before the 65535
  // check.
  if (port.empty() || port.size() > 5)
    throw std::invalid_argument("\"" + out.Text + "\": bad port");
  for (char c : port) {
    if (c < '0' || c > '9') throw std::invalid_argument("\"" + out.Text + "\": bad port");
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 65535) throw std::invalid_argument("\"" + out.Text + "\": bad port");
  if (out.Six) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&out.Address);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<uint16_t>(number));
    if (inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) != 1)
      throw std::invalid_argument("\"" + host + "\" is not an IPv6 address");
    out.Length = sizeof(sockaddr_in6);
    // Also ::ffff:127.x.x.x, an IPv4-mapped loopback address, whose IPv4 part starts at byte 12.
    out.Loopback = IN6_IS_ADDR_LOOPBACK(&six->sin6_addr) ||
                   (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr) && six->sin6_addr.s6_addr[12] == 127);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&out.Address);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<uint16_t>(number));
    // inet_pton takes only the dotted quad, not "127.1" or host names: the address is the one
    // that is bound, with nothing resolved.
    if (inet_pton(AF_INET, host.c_str(), &four->sin_addr) != 1)
      throw std::invalid_argument("\"" + host + "\" is not an IPv4 address (a.b.c.d)");
    out.Length = sizeof(sockaddr_in);
    out.Loopback = LoopbackFour(four->sin_addr);
  }
  return out;
}

HttpServer::HttpServer(const ListenAddress& Where, const ServerLimits& Limits, HttpHandler Handler)
    : FHandler(std::move(Handler)) {
  // The address and port come from MHD_OPTION_SOCK_ADDR, so the port argument is 0; the IPv6 flag
  // follows the family of that address.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (Where.Six) flags |= MHD_USE_IPv6;
  FDaemon = Mhd().MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Answer, &FHandler, MHD_OPTION_SOCK_ADDR, &Where.Address,
      MHD_OPTION_CONNECTION_LIMIT, Limits.MaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
      Limits.TimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, Limits.MemoryPerConnection,
      MHD_OPTION_THREAD_POOL_SIZE, Limits.Threads, MHD_OPTION_EXTERNAL_LOGGER, &LogToStderr,
      nullptr, MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr, MHD_OPTION_END);
  if (!FDaemon)
    throw std::runtime_error("cannot listen on " + Where.Text + ": " + std::strerror(errno));
}

HttpServer::~HttpServer() {
  // Runs in the body, before the FHandler member is destroyed, so no worker thread calls a
  // destroyed handler.
  Mhd().MHD_stop_daemon(FDaemon);
}

uint16_t HttpServer::Port() const {
  const MHD_DaemonInfo* info = Mhd().MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : 0;
}

}  // namespace vlm::web
