#include "run.h"

#include "bundle.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "zorva/base/format.h"
#include "zorva/base/interrupt.h"
#include "zorva/base/log.h"
#include "zorva/base/threads.h"
#include "zorva/headless/progress.h"
#include "commands/analyze.h"
#include "bench/run.h"
#include "commands/bench.h"
#include "commands/compose.h"
#include "commands/diff.h"
#include "commands/export.h"
#include "commands/generate.h"
#include "commands/import.h"
#include "commands/inspect.h"
#include "commands/layout.h"
#include "commands/render.h"
#include "commands/share.h"
#include "commands/similarity.h"
#include "elapsed.h"
#include "heartbeat.h"
#include "options.h"
#include "parser.h"
#include "reports/report.h"
#include "command_tree.h"

namespace zorva::cli {

namespace {

constexpr std::string_view kTarget = "zorva_cli";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void write_all(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

// Generate, import, layout and analyze run their engine stage inside heartbeat::run_with_heartbeat and
// print their report after it returns; generate, import, layout, knn and verify end with
// print_elapsed(run_start).
CommandResult<> run_command(CliCommand command) {
  using namespace cmd;
  // Taken right after parsing: every elapsed time the frame prints is measured from here.
  const RunClock::time_point run_start = RunClock::now();
  // What a command would write is judged before it reads or makes anything, and written
  // through what the check held.
  // bench's own rule for its report comes first: it names the folder the run removes.
  if (const auto* b = std::get_if<Bench>(&command))
    if (auto ok = bench::check_report_path(bench_options(*b)); !ok) return ok;
  auto checked = check_outputs(command);
  if (!checked) return fail(std::move(checked.error()));
  const CheckedOutputs& out = *checked;
  return std::visit(
      Overloaded{
          [](GpuReport& c) { return run_gpu_report(c); },
          [&](Generate& c) { return run_generate(c, out.at("out"), run_start); },
          [&](Import& c) { return run_import(c, out.at("out"), run_start); },
          [](Preview& c) { return run_preview(c); },
          [](Analyze& c) { return run_analyze(c); },
          [&](Layout& c) { return run_layout(c, run_start); },
          [&](LayoutQuality& c) { return run_layout_quality(c, out.find("out")); },
          [](Layouts& c) { return run_layouts(c); },
          [](ImportPositions& c) { return run_import_positions(c); },
          [&](ExportPositions& c) { return run_export_positions(c, out.at("out")); },
          [&](Export& c) { return run_export(c, out.at("out")); },
          [](Similar& c) { return run_similar(c); },
          [&](Knn& c) { return run_knn(c, out.at("out"), run_start); },
          [&](Diff& c) { return run_diff(c, out.find("json")); },
          [](Index& c) { return run_index(c); },
          [](Suggest& c) { return run_suggest(c); },
          [&](Share& c) { return run_share(c, out.at("out")); },
          [&](Snapshot& c) { return run_snapshot(c, out.at("out")); },
          [&](Compose& c) { return run_compose(c, out.at("out")); },
          [&](Render& c) { return run_render(c, out.at("out")); },
          [&](Bench& c) { return run_bench(c, out.at("work"), out.at("out")); },
          [&](BenchView& c) { return run_bench_view(c, out.at("out")); },
          [](Info& c) { return run_info(c); },
          [&](Verify& c) { return run_verify(c, run_start); },
      },
      command);
}

Decision decide(std::span<const std::string> args) {
  const Command root = Cli();
  auto matches = parse(root, args);
  if (!matches) {
    const ParseError& e = matches.error();
    return Decision{std::nullopt, e.text, e.to_stdout(), e.exit_code(), {}};
  }
  std::vector<std::string> notes = std::move(matches->notes);
  auto command = parse_command(std::move(*matches));
  if (!command) {
    // Laid out against a freshly built tree, so that it carries the root's usage.
    const ParseError e = usage_error(Cli(), command.error().kind, command.error().message);
    return Decision{std::nullopt, e.text, e.to_stdout(), e.exit_code(), {}};
  }
  return Decision{std::move(*command), {}, false, 0, std::move(notes)};
}

int report_result(const CommandResult<>& result) {
  if (result) return 0;
  headless::end_progress_line();
  // Whatever the error quotes from outside reaches the terminal as text.
  write_all(stderr, "Error: " + format::shown_lines(result.error().report()) + "\n");
  return 1;
}

namespace {

// A run whose output could not be written (a full disk, a closed pipe) has failed,
// whatever its body returned.
int report_output(int status) {
  if (status != 0) return status;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return 0;
  constexpr const char* kText = "cannot write the output stream";
  std::optional<IoError> cause = report::stdout_failure();
  if (!cause && !flushed && errno != 0) cause = IoError::from_errno(errno);
  if (!cause) return report_result(fail(error::from_static(kText)));
  return report_result(fail(error::with_context(std::move(*cause), kText)));
}

}  // namespace

int entry(int argc, char** argv) {
  // Before any thread starts: every thread then leaves these signals to the cleanup.
  if (auto cleanup = interrupt::remove_on_signals(); !cleanup) {
    write_all(stderr, "Error: " + cleanup.error().text() + "\n");
    return 1;
  }
  (void)log::init(log::Config{log::Filter::from_env("error"), true, std::nullopt});
  watch_reads_for_tests();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Decision d = decide(args);
  if (!d.command) {
    if (!d.to_stdout) {
      write_all(stderr, d.text);
      return d.exit_code;
    }
    report::write_stdout(d.text);
    return report_output(d.exit_code);
  }
  for (const std::string& note : d.notes) report::say(note);
  // Under a limit on memory or processes the pool's workers start now, before the work.
  const auto pool = threads::start_pool();
  if (!pool) {
    write_all(stderr, "Error: " + pool.error().text() + "\n");
    return 1;
  }
  if (pool->limited)
    log::warn(kTarget, "the data-parallel pool runs on {} of {} threads: {}", pool->threads, pool->wanted,
              *pool->limited);
  // Every command's admissions measure what the process holds: what it frees goes back
  // rather than staying resident beside what it admitted.
  threads::give_back_large_blocks();
  const std::string_view name = subcommand_name(*d.command);
  const CommandResult<> result = [&]() -> CommandResult<> {
    // What a command throws (an allocation past the memory the system gives, mostly) ends
    // the run as its error, and the stack unwinds, releasing what the command held.
    try {
      return run_command(std::move(*d.command));
    } catch (...) {
      return fail(error::from_dataset_error(DatasetError::from_exception(name)));
    }
  }();
  return report_output(report_result(result));
}

}  // namespace zorva::cli
