#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "server/cli.h"
#include "zorva/base/fs.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: 0 to 2 are taken, and the rest noted as handed.
  zorva::fs::take_descriptors_at_start();
  // A client that goes away must end writes with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return zorva::mcp::server::main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: unexpected failure\n");
  }
  return 1;
}
