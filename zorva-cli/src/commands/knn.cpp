// `knn`: vectors to a k-nearest-neighbour table set in the tables folder beside the
// bundle (OUT with the extension knn-tables), imported into a new bundle and laid out by
// a child run of this program (`layout OUT --algorithm graph-ne`), started in the folder
// the output's check held so that it lays out the bundle just imported. The tables folder
// stays for the user.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/core.h>

#include "commands/similarity.h"
#include "heartbeat.h"
#include "zorva/analysis/run.h"
#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "zorva/import/import.h"
#include "zorva/import/knn.h"
#include "zorva/store/output.h"
#include "zorva/store/writer_lock.h"
#include "reports/report.h"

namespace zorva::cli {

namespace {

namespace pl = import::pipeline;

void say(const std::string& line) { report::say(line); }

// Runs this program with `args` in the folder `in` (a descriptor; AT_FDCWD: this one),
// sharing the console; its exit status, or the error that kept it from starting. The child
// never outlives this process: a signal here is passed on to it and waited for, and it is
// ended when this process dies any other way.
CommandResult<int> run_self(const std::vector<std::string>& args, int in) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(error::from_io_error(IoError::from_errno(ec.value())));
  std::vector<std::string> texts = {self.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  int report[2];  // the child writes errno here when exec fails; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(error::from_io_error(IoError::last()));
  const pid_t parent = ::getpid();
  pid_t pid = 0;
  interrupt::Cleanup child;
  {
    // No signal is handled between the start and the registration.
    auto held = interrupt::hold();
    pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls until exec.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (in == AT_FDCWD || ::fchdir(in) == 0) ::execv(argv[0], argv.data());
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    if (pid > 0) child = interrupt::Cleanup::child(pid);
  }
  ::close(report[1]);
  if (pid < 0) {
    const IoError e = IoError::last();
    ::close(report[0]);
    return fail(error::from_io_error(e));
  }
  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // Reaped by the interrupt's clean-up, which is ending this process: no next step.
    if (errno == ECHILD) (void)interrupt::hold();
    return fail(error::from_io_error(IoError::last()));
  }
  {
    // A signal taken meanwhile ends this process here, before any next step.
    auto held = interrupt::hold();
    child.release();
  }
  if (got == static_cast<ssize_t>(sizeof exec_errno)) return fail(error::from_io_error(IoError::from_errno(exec_errno)));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

// Reads a vector table and writes a new bundle: the tables are put in place only once the
// input is found as it was opened (build_knn_bundle), and the layout of the bundle runs as
// `layout`, which checks its files itself.
CommandResult<> run_knn(const cmd::Knn& c, const store::output::Output& out, RunClock::time_point run_start) {
  // The tables would be written into the bundle's own place.
  if (c.out.extension() == ".knn-tables")
    return fail(error::format_message(
        "--out {} ends in .knn-tables, the extension of the tables folder written beside the bundle; "
        "give the bundle another extension (such as .zorva)",
        c.out.string()));
  if (auto ok = pl::check_destination(c.out, c.force); !ok) return fail(error::from_dataset_error(std::move(ok.error())));
  const auto start = RunClock::now();
  // Named from the bundle's name by the one rule for names made from an output's, and made
  // beside it in the folder its check held.
  const std::filesystem::path tables = zorva::fs::Place(c.out).with_extension("knn-tables").path();
  auto beside = out.beside("knn-tables");
  if (!beside) return fail(error::from_io_error_at(tables.parent_path(), beside.error()));
  const zorva::fs::Place tables_at(beside->dir.named(tables.parent_path()), beside->name);
  // Outputs that differ only in their extension share one tables folder: a second run
  // must not replace the tables while the first imports them.
  auto lock = store::dataset::acquire_destination_lock(tables_at, tables, "zorva-graph knn");
  if (!lock) return fail(writer_busy_message(lock.error()));
  // The tables replace what an earlier knn wrote there, anything else only with --force.
  if (!c.force) {
    if (auto foreign = import::knn::foreign_table_file(tables_at))
      return fail(error::from_string(store::output::Refusal::not_earlier(c.out, foreign->string(), "knn", "--force").text("tables", "--out")));
  }
  const import::knn::KnnMetric metric = c.metric == KnnMetric::Euclidean ? import::knn::KnnMetric::Euclidean : import::knn::KnnMetric::Cosine;
  auto built = import::knn::build_knn_bundle(c.input, c.vector, c.id, c.k, metric, tables_at, {},
                                             analysis::registry::default_budget());
  if (!built) return fail(error::from_dataset_error(std::move(built.error())));
  const double secs = std::chrono::duration<double>(RunClock::now() - start).count();
  say(fmt::format("{} rows × {} dims → {} kNN edges in {:.1f}s; tables in {}\n", built->rows, built->dims,
                  built->edges, secs, tables.string()));
  for (const std::string& line : import::knn::describe_unlinked(*built, c.vector)) say(line + "\n");

  pl::ImportOptions options = pl::ImportOptions::defaults();
  options.overwrite = c.force;
  options.program = "zorva-graph knn";
  options.progress = progress::ProgressState::make("import");
  auto imported = pl::run(pl::TableSetManifestSource{built->manifest_path, built->folder}, out, options);
  heartbeat::finish_import(options.progress, imported);
  lock->release();
  if (!imported) {
    if (imported.error().kind() == DatasetError::Kind::WriterBusy) return fail(writer_busy_message(imported.error()));
    return fail(error::from_dataset_error(std::move(imported.error())));
  }
  say(fmt::format("imported {}\n", c.out.string()));

  if (!c.no_layout) {
    // By its name in the folder the import put it in: the path may lead elsewhere by now.
    auto at = out.entry();
    if (!at) return fail(error::from_io_error_at(c.out, at.error()));
    const bool held = at->dir.held();
    auto status = run_self({"layout", held ? at->name : c.out.string(), "--algorithm", "graph-ne"},
                           held ? at->dir.fd() : AT_FDCWD);
    if (!status) return fail(std::move(status.error()));
    if (*status != 0) return fail(error::from_static("graph-NE layout failed; the bundle is imported"));
  }
  print_elapsed(run_start);
  return {};
}

}  // namespace zorva::cli
