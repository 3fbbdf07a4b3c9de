#include "framework/Services.h"

#include <QApplication>
#include <QCursor>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace zylar::fw {

namespace {
int g_waitDepth = 0;
constexpr qint64 kMaxCommand = 64 * 1024;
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
    probe.connectToServer(QString::fromStdString(m_name));
    if (probe.waitForConnected(300)) return false;
  }
  QLocalServer::removeServer(QString::fromStdString(m_name));
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(QString::fromStdString(m_name))) return false;
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
      QPointer<QLocalSocket> socket(s);
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket) return;
        if (socket->bytesAvailable() > kMaxCommand) {
          socket->abort();
          return;
        }
        if (!socket->canReadLine()) return;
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
  socket.connectToServer(QString::fromStdString(m_name));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(QByteArray::fromStdString(text + "\n"));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  if (!socket.waitForReadyRead(timeoutMs)) return false;
  return socket.readLine().startsWith("ok");
}

}  // namespace zylar::fw
