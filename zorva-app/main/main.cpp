#include <cstdio>
#include <cstring>

#include "zorva/base/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("zorva-app %.*s\n", static_cast<int>(zorva::version::text().size()), zorva::version::text().data());
    return 0;
  }
  std::fprintf(stderr, "zorva-app: nothing to do yet; try --version\n");
  return 2;
}
