#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("zorva-mcp %s (build %d)\n", ZORVA_VERSION, ZORVA_BUILD_NUMBER);
    return 0;
  }
  std::fprintf(stderr, "zorva-mcp: nothing to do yet; try --version\n");
  return 2;
}
