// Start-up time of `zorva-graph --version` (goal: at most 20 ms), measured as the wall time
// of spawning the program and waiting for it. The program is looked up beside this benchmark
// (<build>/bin/zorva-graph) unless ZORVA_GRAPH names it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string program_path() {
  if (const char* p = std::getenv("ZORVA_GRAPH")) return p;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "bin" / "zorva-graph").string();
}

void run_once(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::string p = program;
  argv.push_back(p.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_Version(benchmark::State& state) {
  const std::string program = program_path();
  if (!std::filesystem::exists(program)) {
    state.SkipWithError(("no program at " + program).c_str());
    return;
  }
  for (auto _ : state) run_once(program, {"--version"});
}
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full parse of a long command line, failing at the missing engine.
void BM_LayoutLine(benchmark::State& state) {
  const std::string program = program_path();
  if (!std::filesystem::exists(program)) {
    state.SkipWithError(("no program at " + program).c_str());
    return;
  }
  for (auto _ : state)
    run_once(program, {"layout", "g.zorva", "--algorithm", "snap-tfdp", "--seed", "7", "--gpu",
                       "--epochs", "200", "--anchor-weight", "0.5", "--radial", "depth"});
}
BENCHMARK(BM_LayoutLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
