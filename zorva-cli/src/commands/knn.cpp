// `knn`: vectors to a k-nearest-neighbour table set, imported into a new bundle and laid
// out by a child run of this program (`layout OUT --algorithm graph-ne`).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "commands/similarity.h"
#include "heartbeat.h"
#include "zorva/import/import.h"
#include "zorva/import/knn.h"

extern char** environ;

namespace zorva::cli {

namespace {

namespace pl = import::pipeline;

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs this program with `args`, sharing the console; its exit status, or the error that
// kept it from starting.
CommandResult<int> run_self(const std::vector<std::string>& args) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(error::from_io_error(IoError::from_errno(ec.value())));
  std::vector<std::string> texts = {self.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, texts[0].c_str(), nullptr, nullptr, argv.data(), environ); e != 0) {
    return fail(error::from_io_error(IoError::from_errno(e)));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(error::from_io_error(IoError::last()));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

CommandResult<> run_knn(const cmd::Knn& c, RunClock::time_point run_start) {
  if (auto ok = pl::check_destination(c.out, c.force); !ok) return fail(error::from_dataset_error(std::move(ok.error())));
  const auto start = RunClock::now();
  std::filesystem::path tables = c.out;
  tables.replace_extension("knn-tables");
  const import::knn::KnnMetric metric = c.metric == KnnMetric::Euclidean ? import::knn::KnnMetric::Euclidean : import::knn::KnnMetric::Cosine;
  auto built = import::knn::build_knn_bundle(c.input, c.vector, c.id, c.k, metric, tables);
  if (!built) return fail(error::from_dataset_error(std::move(built.error())));
  const double secs = std::chrono::duration<double>(RunClock::now() - start).count();
  say(fmt::format("{} rows × {} dims → {} kNN edges in {:.1f}s; tables in {}\n", built->rows, built->dims,
                  built->edges, secs, tables.string()));
  if (built->isolated > 0) {
    say(fmt::format("{} rows with a null or all-zero vector are not linked\n", built->isolated));
  }

  pl::ImportOptions options = pl::ImportOptions::defaults();
  options.overwrite = c.force;
  options.program = "zorva-graph knn";
  options.progress = progress::ProgressState::make("import");
  auto imported = pl::run(pl::TableSetManifestSource{built->manifest_path}, c.out, options);
  heartbeat::finish_import(options.progress, imported);
  if (!imported) {
    if (imported.error().kind() == DatasetError::Kind::WriterBusy) return fail(writer_busy_message(imported.error()));
    return fail(error::from_dataset_error(std::move(imported.error())));
  }
  say(fmt::format("imported {}\n", c.out.string()));

  if (!c.no_layout) {
    auto status = run_self({"layout", c.out.string(), "--algorithm", "graph-ne"});
    if (!status) return fail(std::move(status.error()));
    if (*status != 0) return fail(error::from_static("graph-NE layout failed; the bundle is imported"));
  }
  print_elapsed(run_start);
  return {};
}

}  // namespace zorva::cli
