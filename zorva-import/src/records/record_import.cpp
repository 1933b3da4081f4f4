/*
 * Takes one record-shaped source through to a finished bundle and its report. The source is turned
 * into a plan, the plan is checked and sized, and the engine is then run in passes until one of
 * them finishes. Each pass starts from a fresh builder and a fresh import state; what it learns
 * from the passes before it are the two sets of record ordinals to leave out. The scratch folder
 * and the working memory span all passes of an import. Failures travel as results, and exceptions
 * are turned into one at the outermost call.
 */
#include "records/record_import.h"

#include <fmt/core.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "input/byte_progress.h"
#include "records/nodelink_plan.h"
#include "records/tableset_plan.h"
#include "sink/graph_sink.h"
#include "zorva/base/log.h"
#include "zorva/store/bundle.h"

namespace zorva::import::pipeline {
namespace {

// 1 GiB kept free on top of the estimate. The message in check_disk spells this figure out as
// text, so the two have to change together.
constexpr std::uint64_t kDiskReserve = 1'073'741'824ull;
constexpr std::size_t kEstimateHead = 1'048'576;

// Saturating arithmetic: absurd estimates must not wrap into small plans.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The division tests for overflow before multiplying: for 2^63 times 2, UINT64_MAX / 2 is 2^63 -
// 1, which is below 2^63, so the result is UINT64_MAX instead of 0.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Removes the scratch folder however the import ends, an interrupt included.
struct ScratchFolder {
  std::filesystem::path path;
  // Declared after the path because it is initialised from it, and members are initialised in
  // declaration order.
  interrupt::Cleanup cleanup{path, interrupt::Remove::Tree};
  // The body runs before the members are destroyed, so the interrupt cleanup is still in place
  // while the tree is being removed. An empty path means that the folder could not be made and
  // there is nothing to remove.
  ~ScratchFolder() {
    if (!path.empty()) (void)fs::remove_tree(path);
  }
};

}  // namespace

// Scales a sample to the whole: a head of 1,048,576 bytes with 10,000 line feeds in a plain table
// of 104,857,600 bytes gives 1,000,000 records. A header line counts as a record too, so this is
// an estimate and not a limit.
std::uint64_t estimate_records(const std::filesystem::path& table) {
  const auto size = fs::size_if_known(table);
  if (!size) return 0;
  std::uint64_t s = sources::is_gzip(table) ? mul(*size, 4) : *size;
  auto head = sources::read_head(table, kEstimateHead);
  std::uint64_t b = 0, l = 0;
  if (head) {
    b = head->size();
    l = static_cast<std::uint64_t>(std::count(head->begin(), head->end(), '\n'));
  }
  // The product can pass 64 bits, hence the wide type. There is at most one line feed a byte, so
  // the quotient stays within s and fits again. Counting at least one line keeps a file that is
  // one very long line from being estimated at zero.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(std::max<std::uint64_t>(l, 1)) * s /
                                    std::max<std::uint64_t>(b, 1));
}

// The order matters: the counts decide the join, and the join decides both the memory and the disk
// figure. A scanned node-link document supplies counted records, while tables supply estimates.
MemoryPlan plan_memory(const RecordsPlan& plan, const ImportOptions& options) {
  MemoryPlan m;
  if (plan.shape == RecordsShape::NodeLink && plan.scan) {
    m.nodes = plan.scan->node_count;
    m.edges = plan.scan->link_count;
  } else if (plan.no_nodes_table) {
    m.edges = estimate_records(plan.edges.path);
    // Without a nodes table the node count is guessed at one for every four edges: 1,000,000 edges
    // give 250,000 nodes.
    m.nodes = m.edges / 4;
  } else {
    m.nodes = estimate_records(plan.nodes.path);
    m.edges = estimate_records(plan.edges.path);
  }
  const std::uint64_t n = m.nodes, e = m.edges;
  if (plan.shape == RecordsShape::TableSet && plan.no_nodes_table) {
    // The caller's choice is overridden here, because the nodes come into being as the edges name
    // them, and that needs the in-memory index to tell a new endpoint from a known one.
    m.join = JoinMode::Hash;
  } else if (options.join == JoinMode::External || options.join == JoinMode::Hash) {
    m.join = options.join;
  } else {
    // A fifth is added for the choice alone, so that a slightly low estimate does not pick the
    // in-memory index for a table that outgrows its budget: 1,000,000 nodes are judged as
    // 1,200,000. The reservation below uses the plain count.
    std::uint64_t n2 = add(n, n / 5);
    m.join = resolve::node_memory(n2) > options.index_budget ? JoinMode::External : JoinMode::Hash;
  }
  if (m.join == JoinMode::Hash) {
    // 8 bytes an edge are its two 32-bit node numbers in the sources and targets lists, which stay
    // in memory in either mode.
    m.memory = add(resolve::node_memory(n), mul(8, e));
  } else {
    // Twice the sort memory, since the node sorter and the endpoint sorter are each given the full
    // amount as their budget.
    m.memory = add(mul(2, options.sort_memory), mul(8, e));
  }
  std::uint64_t inputs = 0;
  for (const auto& f : plan.input_files) inputs = add(inputs, fs::size_if_known(f).value_or(0));
  m.disk = add(add(inputs, mul(40, e)), mul(20, n));
  // The sorters' run files come on top. With 1,000,000 edges and 100,000 nodes that is 128,000,000
  // + 6,400,000 bytes.
  if (m.join == JoinMode::External) m.disk = add(m.disk, add(mul(128, e), mul(64, n)));
  return m;
}

// An unknown amount of free space passes. With 5 GiB needed and 5.5 GiB free the check fails, as 6
// GiB are wanted; the saturating sum keeps a huge need from wrapping into a small one.
DatasetResult<void> check_disk(std::uint64_t needed, std::optional<std::uint64_t> free) {
  if (!free || *free >= add(needed, kDiskReserve)) return {};
  const std::uint64_t sizes[] = {needed, *free, add(needed, kDiskReserve)};
  const auto texts = format::byte_sizes(sizes);
  return fail(DatasetError::limit(
      fmt::format("insufficient disk space: about {} needed (+1 GiB reserve), {} free", texts[0], texts[1])));
}

DatasetResult<RecordsOutcome> records_pass(const std::shared_ptr<const RecordsPlan>& plan,
                                           const std::filesystem::path& destination, const ImportOptions& options,
                                           JoinMode join, const std::filesystem::path& scratch,
                                           const std::shared_ptr<const OrdinalSet>& node_drops,
                                           const std::shared_ptr<const OrdinalSet>& edge_drops, std::uint64_t nodes,
                                           std::uint64_t edges, WorkingMemory* memory) {
  const bool external = join == JoinMode::External;
  const bool edge_ids =
      plan->shape == RecordsShape::NodeLink ? links_carry_ids(plan->document) : plan->edge_id_type.has_value();

  store::builder::EntityDecl node_decl{plan->nodes.columns, plan->nodes.label, plan->node_id_type};
  // The text type fills in when no edge ID type is declared. RecordSink::apply_edges falls back to
  // the same type for the IDs it pushes, so both places must agree.
  store::builder::EntityDecl edge_decl{plan->edges.columns, std::nullopt,
                                       plan->edge_id_type.value_or(decl::IdType::Utf8)};
  auto builder =
      store::builder::create(destination, plan->name, plan->directed, std::move(node_decl), std::move(edge_decl), !edge_ids);
  if (!builder) return fail(std::move(builder.error()));
  if (auto r = store::builder::declare_edge_roles(*builder, plan->roles); !r) return fail(std::move(r.error()));
  store::builder::commit_after(*builder, options.commit_check());

  RecordImport s(std::move(*builder));
  s.scratch = scratch;
  // In external mode apply_nodes sends the keys to the sorter and leaves the index empty, so a
  // token capacity is enough.
  s.index = resolve::NodeIndex::with_capacity(external ? 16 : nodes);
  // Capacity hints only: a wild estimate must not cost more than the input would.
  const auto hint = static_cast<std::size_t>(std::min<std::uint64_t>(edges, std::uint64_t{1} << 28));
  // The cap is 2^28 entries, 1 GiB for each list of 32-bit numbers; beyond it the lists grow as
  // edges arrive.
  s.sources.reserve(hint);
  s.targets.reserve(hint);
  if (external) {
    resolve::SorterOptions o;
    o.folder = scratch;
    o.label = "nodes";
    o.budget = options.sort_memory;
    o.sort = true;
    auto sorter = resolve::ExternalSorter::create(std::move(o));
    if (!sorter) return fail(std::move(sorter.error()));
    s.node_sorter.emplace(std::move(*sorter));
  }
  s.plan = plan;
  s.node_drops = node_drops;
  s.edge_drops = edge_drops;
  // A flag is supplied when the caller has none, so the state holds a readable one in either case.
  s.cancel = options.cancel ? options.cancel : std::make_shared<std::atomic<bool>>(false);
  s.sort_memory = options.sort_memory;
  s.external = external;
  s.edge_ids = edge_ids;
  s.progress = options.progress;
  s.budget = options.budget;
  s.memory = memory;

  // Set up before the state is moved into the engine, because it needs the state's byte counter,
  // and kept in a local so that it lives until the engine returns.
  auto reporter = watch_progress(options.progress, s.counter, plan->document);
  if (!reporter) return fail(std::move(reporter.error()));
  return import_records(std::move(s));
}

DatasetResult<PassesDone> run_passes(const std::atomic<bool>* cancel, const PassFn& pass) {
  auto node_drops = std::make_shared<OrdinalSet>();
  auto edge_drops = std::make_shared<OrdinalSet>();
  std::uint32_t restarts = 0;
  for (;;) {
    if (cancel && cancel->load()) return fail(DatasetError::cancelled());
    auto outcome = pass(node_drops, edge_drops);
    if (!outcome) return fail(std::move(outcome.error()));
    if (auto* fin = std::get_if<RecordsFinished>(&*outcome)) return PassesDone{std::move(*fin), restarts};
    auto& restart = std::get<RecordsRestart>(*outcome);
    // The count is raised before the test, so three restarts are allowed, four passes in all, and
    // a fourth request ends the import.
    if (++restarts > kMaxRestarts) return fail(DatasetError::other("import did not converge after restarts"));
    log::info("zorva_import::pipeline", "restarting import to drop {} node and {} edge records", restart.nodes.size(),
              restart.edges.size());
    // The new set is a union with the old one: a record dropped after the first pass would
    // otherwise come back in the third and be refused again. A copy is extended because the passes
    // are handed the sets as constant shared data.
    auto nd = std::make_shared<OrdinalSet>(*node_drops);
    nd->insert(restart.nodes.begin(), restart.nodes.end());
    auto ed = std::make_shared<OrdinalSet>(*edge_drops);
    ed->insert(restart.edges.begin(), restart.edges.end());
    node_drops = std::move(nd);
    edge_drops = std::move(ed);
  }
}

ReportResult import_plan(const RecordsPlan& prepared, const std::filesystem::path& destination,
                         const ImportOptions& options, Clock::time_point start, WorkingMemory& memory) {
  auto plan = std::make_shared<const RecordsPlan>(prepared);
  for (const auto& f : plan->input_files) {
    std::error_code ec;
    auto st = std::filesystem::status(f, ec);
    if (ec || !std::filesystem::exists(st)) {
      return fail(DatasetError::validation(fmt::format("input file {} does not exist", f.string())));
    }
  }
  if (auto ok = graphsink::check_property_count(plan->nodes.path.string(), "node", plan->nodes.columns.size()); !ok) {
    return fail(std::move(ok.error()));
  }
  if (auto ok = graphsink::check_property_count(plan->edges.path.string(), "edge", plan->edges.columns.size()); !ok) {
    return fail(std::move(ok.error()));
  }
  const MemoryPlan m = plan_memory(*plan, options);
  // The reservation grows once the rows read need more than the plan foresaw (an
  // estimate from the head of a gzip table can be far too low).
  if (auto ok = memory.plan(m.memory); !ok) return fail(std::move(ok.error()));
  // Asked of the absolute path: a bundle named without a folder ("g.zorva") has no ancestor
  // to ask of otherwise, and the check would be skipped.
  std::error_code absolute_ec;
  const std::filesystem::path measured = std::filesystem::absolute(destination, absolute_ec);
  if (auto r = check_disk(m.disk, budget::free_disk_bytes(absolute_ec ? destination : measured)); !r)
    return fail(std::move(r.error()));

  // Beside the destination, in the folder its claim holds.
  const std::filesystem::path parent =
      options.scratch_dir ? *options.scratch_dir : store::bundle::destination_place(destination).dir.reach("");
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  ScratchFolder scratch{parent / scratch_name(static_cast<std::uint64_t>(nanos))};
  {
    std::error_code ec;
    auto held = interrupt::hold();
    std::filesystem::create_directories(scratch.path, ec);
    if (ec) {
      // The path is moved out for the message and then cleared explicitly, since a moved-from path
      // has no specified content and the destructor acts on anything that is not empty.
      auto path = std::move(scratch.path);
      scratch.path.clear();
      return fail(DatasetError::io(path, IoError::from_errno(ec.value())));
    }
  }

  auto passes = run_passes(options.cancel.get(), [&](const auto& node_drops, const auto& edge_drops) {
    return records_pass(plan, destination, options, m.join, scratch.path, node_drops, edge_drops, m.nodes, m.edges,
                        &memory);
  });
  if (!passes) return fail(std::move(passes.error()));
  RecordsFinished& done = passes->finished;

  if (options.progress) options.progress->set_stage("published", std::nullopt, "");
  const bool node_link = plan->shape == RecordsShape::NodeLink;
  std::vector<std::string> notes = plan->notes;
  notes.insert(notes.end(), done.notes.begin(), done.notes.end());
  auto report = finish(destination, std::move(done.bundle), node_link ? "node-link JSON" : "table set", plan->directed,
                       std::move(notes), std::nullopt, m.join, start);
  if (!report) return report;
  report->samples = std::move(done.samples);
  report->counts = std::move(done.counts);
  report->restarts = passes->restarts;
  report->scratch_bytes = done.spilled;
  // Drops leave counts in the report, so fewer edges than scanned links are accepted when there
  // are any. With no counts each link must have become an edge: 998 edges from 1,000 links is then
  // an internal error.
  if (node_link && plan->scan && report->edges < plan->scan->link_count && report->counts.empty()) {
    return fail(
        DatasetError::other(fmt::format("internal: {} of {} edges imported", report->edges, plan->scan->link_count)));
  }
  return report;
}

namespace {

ReportResult record_source(const ImportSource& source, const std::filesystem::path& destination,
                           const ImportOptions& options) {
  const auto start = Clock::now();
  // Starts out as an error because a result has to hold something; each branch below either
  // replaces it or returns.
  DatasetResult<RecordsPlan> plan = fail(DatasetError::other("no records source"));
  const auto* m = std::get_if<TableSetManifestSource>(&source);
  // Everything the import holds from here on is admitted, its scan and plan included.
  WorkingMemory memory(options.budget, "");
  const auto look = [&](const std::filesystem::path& input) {
    return memory.reading(input.string(), nullptr, 0, false);
  };
  if (m) {
    if (auto ok = look(m->path); !ok) return fail(std::move(ok.error()));
    plan = prepare_manifest(*m, options);
  } else if (const auto* n = std::get_if<NodeLinkSource>(&source)) {
    if (auto ok = look(n->path); !ok) return fail(std::move(ok.error()));
    plan = scan_node_link(n->path, options, [&](std::uint64_t bytes) { return memory.ahead(bytes); });
  } else if (const auto* v = std::get_if<TableSetValueSource>(&source)) {
    // This cast does no check of the type at run time, so the source must really hold a
    // decl::TableSet. A null pointer stays null and is caught by the next line.
    auto set = std::static_pointer_cast<const decl::TableSet>(v->table_set);
    if (!set) return fail(DatasetError::validation("no table set was given"));
    if (auto ok = look(set->edges.path); !ok) return fail(std::move(ok.error()));
    plan = prepare_dialog_table_set(*set, options);
  } else {
    return fail(DatasetError::unsupported("a file is imported through pipeline::run"));
  }
  // A file read through the folder the source holds is named as the source names it.
  const auto named = [&](DatasetError e) {
    // Only manifest sources have their paths renamed, and only I/O errors carry a path to rename;
    // the rest pass through unchanged.
    if (!m || e.kind() != DatasetError::Kind::Io) return e;
    return DatasetError::io(as_named(e.path(), *m), e.io_error());
  };
  if (!plan) return fail(named(std::move(plan.error())));
  auto report = import_plan(*plan, destination, options, start, memory);
  if (!report) return fail(named(std::move(report.error())));
  return report;
}

}  // namespace

ReportResult import_record_source(const ImportSource& source, const std::filesystem::path& destination,
                                  const ImportOptions& options) {
  // Allocation failures and library exceptions (the parallel pool rethrows here) end the
  // import as an error; the guards above have already removed what it wrote.
  try {
    return record_source(source, destination, options);
  } catch (...) {
    return fail(DatasetError::from_exception("import"));
  }
}

}  // namespace zorva::import::pipeline
