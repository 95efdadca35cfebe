#include "ui/VLMInstanceChannel.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "platform/session/PeerCredentials.h"

namespace {

constexpr qint64 kMaxLine = 64;  // longer than any request word
constexpr int kClientReadMs = 2000;

struct TRequestWord {
  TVLMStartRequest Request;
  const char* Word;
};
constexpr TRequestWord kWords[] = {
    {TVLMStartRequest::Show, "show"},
    {TVLMStartRequest::Mini, "mini"},
    {TVLMStartRequest::Report, "report"},
    {TVLMStartRequest::Configuration, "configuration"},
};

}  // namespace

QString VLMStartRequestWord(TVLMStartRequest Request) {
  for (const auto& w : kWords)
    if (w.Request == Request) return QString::fromLatin1(w.Word);
  return {};
}

std::optional<TVLMStartRequest> VLMStartRequestFromWord(const QString& Word) {
  for (const auto& w : kWords)
    if (Word == QLatin1String(w.Word)) return w.Request;
  return std::nullopt;
}

QString TVLMInstanceChannel::SocketPath(const QString& LockPath) {
  return LockPath + QStringLiteral(".socket");
}

TVLMInstanceChannel::Delivery TVLMInstanceChannel::Send(const QString& LockPath,
                                                        TVLMStartRequest Request, int ConnectWaitMs,
                                                        int AnswerWaitMs) {
  QLocalSocket socket;
  const QDeadlineTimer connectDeadline(ConnectWaitMs);
  for (;;) {
    socket.connectToServer(SocketPath(LockPath));
    if (socket.waitForConnected(std::max<qint64>(connectDeadline.remainingTime(), 0))) break;
    socket.abort();
    if (connectDeadline.hasExpired()) return Delivery::NotRunning;
    QThread::msleep(50);
  }
  // The socket's folder should be this user's alone, but a name in a shared folder may have
  // been made by anybody: the request (and what it makes the meter show) goes only to a
  // program of this same user.
  if (!vlm::platform::PeerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
    socket.abort();
    return Delivery::ForeignPeer;
  }
  socket.write((VLMStartRequestWord(Request) + QLatin1Char('\n')).toLatin1());
  if (!socket.waitForBytesWritten(AnswerWaitMs)) return Delivery::NotRunning;
  const QDeadlineTimer answerDeadline(AnswerWaitMs);
  while (!socket.canReadLine() && !answerDeadline.hasExpired()) {
    if (!socket.waitForReadyRead(std::max<qint64>(answerDeadline.remainingTime(), 0))) break;
  }
  if (!socket.canReadLine()) return Delivery::NotRunning;
  const QByteArray answer = socket.readLine(kMaxLine).trimmed();
  return answer == "ok" ? Delivery::Delivered : Delivery::Refused;
}

TVLMInstanceChannel::TVLMInstanceChannel(QString LockPath, QObject* Parent)
    : QObject(Parent), FLockPath(std::move(LockPath)), FServer(this) {
  // Only this user may connect; the peer check below holds even where the mode cannot be set.
  FServer.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&FServer, &QLocalServer::newConnection, this, &TVLMInstanceChannel::TakeConnection);
}

TVLMInstanceChannel::~TVLMInstanceChannel() {
  FServer.close();
}

QString TVLMInstanceChannel::ServerPath() const {
  return SocketPath(FLockPath);
}

bool TVLMInstanceChannel::Listen() {
  // The caller holds the lock, so a socket file left there belongs to an instance that has
  // ended: take its place.
  QLocalServer::removeServer(ServerPath());
  if (FServer.listen(ServerPath())) return true;
  FError = FServer.errorString();
  return false;
}

void TVLMInstanceChannel::TakeConnection() {
  while (QLocalSocket* socket = FServer.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!vlm::platform::PeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // A client that never finishes its line is dropped.
    QTimer::singleShot(kClientReadMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
        return;
      }
      const QString word = QString::fromLatin1(socket->readLine(kMaxLine).trimmed());
      const std::optional<TVLMStartRequest> request = VLMStartRequestFromWord(word);
      socket->write(request ? "ok\n" : "unknown\n");
      socket->flush();
      socket->disconnectFromServer();
      if (request) QTimer::singleShot(0, this, [this, r = *request] { emit Requested(r); });
    });
  }
}
