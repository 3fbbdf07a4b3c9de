// The Alpaca server over a simulated camera on the simulated USB bus (real
// time), for the peer tests: alpaca_sim_server MODEL [HOST-ADDRESS]. Takes free
// ports, prints "PORTS <http> <discovery>" and serves until stdin closes.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "AlpacaServer.h"
#include "SimulatedVistrel2Camera.h"
#include "platform/SimulatedUsb.h"
#include "platform/Usb.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: alpaca_sim_server MODEL [ADDRESS]\n");
    return 2;
  }
  zylar::platform::SimulatedUsbBus bus;
  zylar::platform::ScopedUsbBus installed(bus);
  bus.Plug(std::make_shared<SimulatedVistrel2Camera>(std::atoi(argv[1])));
  zylar::ascom::AlpacaSettings settings;
  settings.httpPort = 0;
  settings.discoveryPort = 0;
  settings.uniqueId = "5a1e0000-0000-4000-8000-000000000001";
  if (argc > 2) settings.address = argv[2];
  zylar::ascom::ThreadApartment apartment;
  zylar::ascom::AlpacaServer server(settings, apartment.AsApartment(),
                                    [] {
                                      return zylar::platform::ComPtr<zylar::ascom::ICamera>(
                                          new zylar::ascom::CAscomCamera());
                                    });
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("PORTS %u %u\n", server.HttpPort(), server.DiscoveryPort());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Stop();
  return 0;
}
