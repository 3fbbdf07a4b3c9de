// VistrelASCOMServer: serves the camera to other programs over the network
// API on this machine. The camera object comes from the driver library
// VistrelASCOM.so beside the program, made by its ProgID through the object
// layer; "--register" and "--unregister" register the library's class (and
// type library) in the registry store or remove it, as a registration tool
// does, and end.

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "AlpacaServer.h"
#include "AscomBuild.h"
#include "framework/ProcessSetup.h"
#include "platform/ModuleLoader.h"
#include "platform/ObjectLayer.h"

namespace za = zylar::ascom;
namespace zp = zylar::platform;

namespace {

constexpr char kDriverLibrary[] = "VistrelASCOM";

// Runs the library's DllRegisterServer or DllUnregisterServer.
int Registration(bool registering) {
  zp::Module library = zp::Module::Load(zp::ProgramFolder(), kDriverLibrary);
  if (!library.loaded()) {
    std::fprintf(stderr, "VistrelASCOMServer: %s\n", library.error().c_str());
    return 1;
  }
  const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
  std::string error;
  auto run = library.Function<zp::DllRegisterServerFn>(entry, &error);
  if (!run) {
    std::fprintf(stderr, "VistrelASCOMServer: %s\n", error.c_str());
    return 1;
  }
  const zp::HRESULT hr = run();
  if (zp::Failed(hr)) {
    std::fprintf(stderr, "VistrelASCOMServer: %s failed (0x%08X).\n", entry, static_cast<unsigned>(hr));
    return 1;
  }
  std::printf(registering ? "%s (%s) registered: %s\n" : "%s (%s) unregistered: %s\n", za::kCameraClassName,
              za::kCameraProgId, library.path().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--register") == 0 || std::strcmp(argv[1], "--unregister") == 0))
    return Registration(std::strcmp(argv[1], "--register") == 0);
  for (int i = 1; i < argc; ++i) {
    std::fprintf(stderr, "VistrelASCOMServer: unknown option %s (known: --register, --unregister)\n", argv[i]);
    return 2;
  }
  auto app = zylar::fw::InitProcess(argc, argv);
  zp::ComPtr<za::ICamera> camera;
  std::string why;
  if (zp::Failed(zp::CreateInstanceByProgId(za::kCameraProgId, za::IID_ICamera, camera.Out(), &why))) {
    std::fprintf(stderr, "VistrelASCOMServer: %s Run \"VistrelASCOMServer --register\" once first.\n", why.c_str());
    return 1;
  }
  // The camera object lives on the main thread, its apartment; the HTTP
  // threads hand each call there and wait.
  za::Apartment apartment = [](const std::function<void()>& call) {
    if (QThread::currentThread() == qApp->thread()) {
      call();
      return;
    }
    QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
  };
  za::AlpacaServer server(za::LoadAlpacaSettings(), apartment, [&camera] { return std::move(camera); });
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
