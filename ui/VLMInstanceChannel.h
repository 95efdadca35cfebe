// One running instance per user session, and the way a second start reaches it.
//
// The first instance holds the single-instance lock (platform/session/SingleInstanceLock) and,
// once its windows exist, listens on a local socket next to the lock file (`<lock>.socket`). A
// second start finds the lock held, connects, sends one request line and waits for the
// acknowledgement; then it ends. Nothing but these few words crosses: a request can only open
// a view that the user could open from the menu, and only connections from the same user are
// heard.
//
// Wire form: the client writes one of the request words below and a newline; the server
// answers "ok\n" (or "unknown\n") and closes. The request runs on the server's event loop after
// the answer has gone, so a modal window it opens never keeps the second process waiting.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vlm::platform {
class SingleInstanceLock;
}

// What a start asks of the running instance.
enum class TVLMStartRequest {
  Show,           // show the meter (the normal view) and raise it
  Mini,           // the mini view
  Report,         // the bandwidth report
  Configuration,  // the configuration dialog
};

// "show", "mini", "report", "configuration".
QString VLMStartRequestWord(TVLMStartRequest Request);
std::optional<TVLMStartRequest> VLMStartRequestFromWord(const QString& Word);

class TVLMInstanceChannel : public QObject {
  Q_OBJECT

 public:
  enum class Delivery {
    Delivered,    // the running instance took the request
    NotRunning,   // nobody listens (no instance, or one that is not ready)
    Refused,      // it answered, but did not take the request
    ForeignPeer,  // the socket is served by another user's program: nothing was sent to it
  };

  // The socket of the instance whose lock file is `LockPath`.
  static QString SocketPath(const QString& LockPath);

  // Sends `Request` to the instance listening next to `LockPath`. Retries the connection for
  // up to `ConnectWaitMs` (an instance that has just taken the lock may not be listening yet);
  // waits up to `AnswerWaitMs` for the answer. Needs no event loop.
  static Delivery Send(const QString& LockPath, TVLMStartRequest Request, int ConnectWaitMs,
                       int AnswerWaitMs = 5000);

  // The server side for the instance that holds the lock at `LockPath`. Listen() starts taking
  // requests.
  explicit TVLMInstanceChannel(QString LockPath, QObject* Parent = nullptr);
  ~TVLMInstanceChannel() override;

  // False with ErrorText() set when the socket could not be made (the instance runs on, only
  // unreachable).
  bool Listen();
  QString ErrorText() const { return FError; }
  QString ServerPath() const;

 signals:
  // A request from a second start, delivered on the event loop after it was acknowledged.
  void Requested(TVLMStartRequest Request);

 private:
  void TakeConnection();

  QString FLockPath;
  QLocalServer FServer;  // a child too, so that it follows this object to another thread
  QString FError;
};
