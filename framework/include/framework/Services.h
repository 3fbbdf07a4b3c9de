#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "framework/Export.h"

class QLocalServer;

namespace zylar::fw {

// The wait cursor as a counted guard: the first guard shows the busy cursor,
// the last one to end restores the cursor, whatever nesting and failures lie
// between.
class ZYLAR_FRAMEWORK_API WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  static int Depth();
};

// The per-user local-socket channel that replaces DDE: the first instance
// listens under name; a later start sends its command text (such as
// "[open(\"/data/m42.fit\")]") to it and exits. Text is UTF-8, one line of
// less than 64 KiB. A bare name is the user's own: the socket lies in
// $XDG_RUNTIME_DIR when that is a private folder of the user, else in the
// temporary folder as name-<user id>; only the user may connect. Where that
// path is too long for a socket's address (106 bytes, also for the folder Qt
// binds it in first) the socket lies in /tmp as name-<user id>. A name that begins with "/" is the socket's path.
class ZYLAR_FRAMEWORK_API SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(std::string name, QObject* parent = nullptr);
  ~SingleInstance() override;
  // Starts listening; false when another instance already listens.
  bool Listen();
  // Sends text to the instance that listens; false when none answers within
  // timeoutMs.
  bool Send(const std::string& text, int timeoutMs = 2000) const;
  // Called on the listening side with each received command.
  void SetCommandHandler(std::function<void(const std::string&)> handler) { m_handler = std::move(handler); }
  // A client that has not sent its whole line within ms (default 5000) after
  // connecting is dropped, so that a silent client cannot hold the channel.
  void SetClientTimeout(int ms) { m_clientTimeoutMs = ms; }

 private:
  std::string m_name;
  QLocalServer* m_server = nullptr;
  std::function<void(const std::string&)> m_handler;
  int m_clientTimeoutMs = 5000;
};

}  // namespace zylar::fw
