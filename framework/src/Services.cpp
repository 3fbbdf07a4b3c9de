#include "framework/Services.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zylar::fw {

namespace {
int g_waitDepth = 0;
constexpr qint64 kMaxCommand = 64 * 1024;

// A socket's address holds a path of at most 107 bytes, and Qt listens only
// on one of at most 106; a socket that cannot be made would read as "another
// instance listens". Qt binds a socket with access options in a new folder
// beside it ("<folder>/.XXXXXX/s") and then moves it into place, so that
// path must fit as well.
bool FitsSocketAddress(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  const qsizetype longest = std::max<qsizetype>(bytes.size(), bytes.lastIndexOf('/') + 10);
  return static_cast<std::size_t>(longest) + 1 < sizeof(sockaddr_un{}.sun_path);
}

// The socket of a bare name belongs to the user: it lies in the user's own
// runtime folder, or, without one, in the temporary folder under a name that
// carries the user id, so that two users never meet on one channel. A folder
// too deep for a socket's address gives way to the next choice, and last to
// /tmp.
QString ServerPath(const std::string& name) {
  if (!name.empty() && name.front() == '/') return QString::fromStdString(name);
  const QString file = QString::fromStdString(name);
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') {
    struct stat st {};
    const QString path = QFile::decodeName(dir) + QLatin1Char('/') + file;
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
        FitsSocketAddress(path))
      return path;
  }
  const QString userFile = file + QLatin1Char('-') + QString::number(::getuid());
  const QString temp = QDir::tempPath() + QLatin1Char('/') + userFile;
  return FitsSocketAddress(temp) ? temp : QStringLiteral("/tmp/") + userFile;
}

}  // namespace

WaitCursor::WaitCursor() {
  if (g_waitDepth++ == 0 && qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor() {
  if (--g_waitDepth == 0 && qApp) QApplication::restoreOverrideCursor();
}

int WaitCursor::Depth() { return g_waitDepth; }

SingleInstance::SingleInstance(std::string name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Listen() {
  {
    // A listening instance accepts the connection even while it is busy; only
    // a socket nobody accepts on is a stale one of a crashed run.
    QLocalSocket probe;
    probe.connectToServer(ServerPath(m_name));
    if (probe.waitForConnected(300)) return false;
  }
  QLocalServer::removeServer(ServerPath(m_name));
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(ServerPath(m_name))) return false;
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
      QPointer<QLocalSocket> socket(s);
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      auto* deadline = new QTimer(s);
      deadline->setSingleShot(true);
      connect(deadline, &QTimer::timeout, s, [socket] {
        if (socket) socket->abort();
      });
      deadline->start(m_clientTimeoutMs);
      connect(s, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket) return;
        if (socket->bytesAvailable() > kMaxCommand) {
          socket->abort();
          return;
        }
        if (!socket->canReadLine()) return;
        if (auto* deadline = socket->findChild<QTimer*>()) deadline->stop();
        QByteArray line = socket->readLine(kMaxCommand);
        if (line.endsWith('\n')) line.chop(1);
        socket->write("ok\n");
        socket->flush();
        if (!line.isEmpty() && m_handler) m_handler(line.toStdString());
      });
    }
  });
  return true;
}

bool SingleInstance::Send(const std::string& text, int timeoutMs) const {
  if (text.find('\n') != std::string::npos || static_cast<qint64>(text.size()) >= kMaxCommand) return false;
  QLocalSocket socket;
  socket.connectToServer(ServerPath(m_name));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(QByteArray::fromStdString(text + "\n"));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  if (!socket.waitForReadyRead(timeoutMs)) return false;
  return socket.readLine().startsWith("ok");
}

}  // namespace zylar::fw
