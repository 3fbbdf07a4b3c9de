// VistrelASCOMServer: serves the camera to other programs over the network
// API on this machine.

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "AlpacaServer.h"
#include "framework/ProcessSetup.h"

namespace za = zylar::ascom;

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::fprintf(stderr, "VistrelASCOMServer: unknown option %s\n", argv[i]);
    return 2;
  }
  auto app = zylar::fw::InitProcess(argc, argv);
  // The camera object lives on the main thread, its apartment; the HTTP
  // threads hand each call there and wait.
  za::Apartment apartment = [](const std::function<void()>& call) {
    if (QThread::currentThread() == qApp->thread()) {
      call();
      return;
    }
    QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
  };
  za::AlpacaServer server(za::LoadAlpacaSettings(), apartment, [] { return std::make_unique<za::CAscomCamera>(); });
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "VistrelASCOMServer: %s\n", error.c_str());
    return 1;
  }
  std::printf("Listening on HTTP port %u, discovery port %u\n", server.HttpPort(), server.DiscoveryPort());
  std::fflush(stdout);
  const int rc = app->exec();
  server.Stop();
  return rc;
}
