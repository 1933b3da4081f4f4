#include "commands/layout.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/core/budget.h"
#include "bundle.h"
#include "command_tree.h"
#include "zorva/layout/driver/gpu_solvers.h"
#include "heartbeat.h"
#include "reports/report.h"
#include "reports/csv.h"
#include "reports/layout.h"
#include "reports/quality.h"
#include "values.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/layout.h"
#include "zorva/import/position_table.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/store/writer_lock.h"

namespace zorva::cli {

namespace {

namespace slot = layout::slot;
using layout::meta::AlgorithmId;

void write_err(std::string_view text) { report::say(text); }

// Whether `other` names the same bundle as `self`: "." component by component, or equal
// canonical paths.
bool same_bundle(const std::filesystem::path& self, const std::filesystem::path& other) {
  bool dot = !other.empty();
  for (const auto& part : other) dot = dot && part == ".";
  if (dot) return true;
  std::error_code a, b;
  const auto ca = std::filesystem::canonical(self, a);
  const auto cb = std::filesystem::canonical(other, b);
  return !a && !b && ca == cb;
}

// The active slot, or the first listed without an active file; a damaged active file fails.
CommandResult<std::optional<std::string>> active_slot(const store::dataset::Dataset& ds) {
  auto active = slot::active_or_first(ds);
  if (!active) return fail(error::from_dataset_error(std::move(active.error())));
  return std::move(*active);
}

// The slot named, or the active one. A bundle moved or replaced since its open lists no
// layout of the one opened, and is said to be no longer that bundle (read_failure).
CommandResult<std::string> chosen_slot(const store::dataset::Dataset& ds, const std::optional<std::string>& named) {
  if (named) return *named;
  auto active = active_slot(ds);
  if (!active) return fail(read_failure(ds, std::move(active.error())));
  if (*active) return **active;
  return fail(read_failure(ds, error::from_static("dataset has no layout; run `zorva-graph layout` first")));
}


// The slot named, or the active one, with its positions.
struct ChosenLayout {
  std::string name;
  slot::LayoutResult layout;
};
CommandResult<ChosenLayout> chosen_positions(const store::dataset::Dataset& ds,
                                             const std::optional<std::string>& named) {
  auto name = chosen_slot(ds, named);
  if (!name) return fail(std::move(name.error()));
  auto loaded = slot::load_positions(ds, *name);
  if (!loaded) return fail(read_failure(ds, std::move(loaded.error())));
  return ChosenLayout{std::move(*name), std::move(*loaded)};
}

// A request's field as the option that set it, so that a refusal names what was typed;
// the fields no option sets keep their own names.
std::string option_of_field(std::string_view field) {
  static constexpr std::pair<std::string_view, std::string_view> kOptions[] = {
      {"weight", "--anchor-weight"}, {"strength", "--category-strength"}, {"pivots", "--pivots"},
      {"exaggeration", "--exaggeration"}, {"epochs", "--epochs"}, {"negatives", "--negatives"},
      {"level_work", "--level-work"}};
  for (const auto& [name, option] : kOptions)
    if (name == field) return std::string(option);
  return fmt::format("`{}`", field);
}

}  // namespace

std::string refinement_status(std::uint8_t code) {
  if (code == 0) return "fine";
  if (code == 254) return "packed";
  return fmt::format("inherited-level-{}", code);
}

CommandResult<layout::LayoutParams> layout_request(const cmd::Layout& c) {
  auto p = layout::LayoutParams::for_algorithm(c.algorithm.value_or(AlgorithmId::GraphNe));
  p.seed = c.seed;
  p.weight_field = c.weight;
  p.slot_name = c.slot;
  p.fringe.strip_leaves = c.strip_leaves;
  p.fringe.strip_connectors = c.strip_connectors;
  p.fringe.leaf_order = c.leaf_order;
  if (p.algorithm.index() == 0) {
    auto& ml = std::get<0>(p.algorithm);
    ml.force.repulsion = c.repulsion;
    ml.schedule.skip_finest = c.skip_finest;
    if (c.level_work) ml.schedule.level_work = *c.level_work;
  }
  if (c.anchor_from) {
    std::optional<store::dataset::Dataset> other;
    const bool self = same_bundle(c.dataset, *c.anchor_from);
    if (!self) {
      auto o = open_bundle(*c.anchor_from);
      if (!o) return fail(std::move(o.error()));
      other = std::move(*o);
    }
    std::optional<std::string> anchor_slot = c.anchor_slot;
    if (!anchor_slot) {
      std::optional<store::dataset::Dataset> mine;
      if (!other) {
        auto o = open_bundle(c.dataset);
        if (!o) return fail(std::move(o.error()));
        mine = std::move(*o);
      }
      const store::dataset::Dataset& anchored = other ? *other : *mine;
      auto active = active_slot(anchored);
      if (!active) return fail(read_failure(anchored, std::move(active.error())));
      if (!*active) return fail(read_failure(anchored, error::from_static("no layout to anchor to")));
      anchor_slot = std::move(*active);
    }
    layout::AnchorParams a;
    a.slot = *anchor_slot;
    if (!self) a.bundle = c.anchor_from->string();
    a.weight = c.anchor_weight;
    p.anchor = std::move(a);
  }
  if (p.algorithm.index() == 3) {
    auto& cp = std::get<3>(p.algorithm);
    cp.partition = c.communities;
    cp.hyperbolic = c.hyperbolic;
    if (c.radial) {
      cp.radial = *c.radial == RadialMode::Depth ? layout::RadialRole::Depth : layout::RadialRole::OutShare;
    }
  }
  if (c.category_regions) p.category_anchor = layout::CategoryAnchor{*c.category_regions, c.category_strength};
  if (layout::SnapParams* s = p.snap()) {
    if (c.epochs) s->epochs = *c.epochs;
    if (c.negatives) s->negatives = *c.negatives;
    if (c.exaggeration) s->exaggeration = *c.exaggeration;
    s->gpu_min_nodes = c.gpu_min_nodes;
    s->deterministic = c.deterministic;
    if (c.init == InitMode::Random) {
      s->init = layout::RandomInit{};
    } else {
      s->init = layout::PmdsInit{c.pivots};
    }
  }
  if (auto ok = layout::check_ranges(p, option_of_field); !ok)
    return fail(error::from_dataset_error(std::move(ok.error())));
  return p;
}

CommandResult<> run_layout(const cmd::Layout& c, RunClock::time_point run_start) {
  auto lock = lock_bundle(c.dataset, "zorva-graph layout");
  if (!lock) return fail(std::move(lock.error()));
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  auto request = layout_request(c);
  if (!request) return fail(std::move(request.error()));
  // --gpu: a GPU context and backend, without falling back to the CPU when there is none.
  std::optional<layout::LayoutGpu> gpu_solver;
  DatasetResult<gpu::platform::Instance> instance = fail(DatasetError::other("no GPU"));
  DatasetResult<gpu::GpuContext> context = fail(DatasetError::other("no GPU"));
  if (c.gpu) {
    instance = gpu::context::create_instance();
    if (!instance) return fail(error::from_dataset_error(std::move(instance.error())));
    context = gpu::context::create_for_app(*instance);
    if (!context) return fail(error::from_dataset_error(std::move(context.error())));
    auto backend = gpu::layout::build_backend(*context, c.gpu_min_nodes, nullptr);
    if (!backend) return fail(error::from_dataset_error(std::move(backend.error())));
    gpu_solver = layout::gpu_solvers(std::make_shared<gpu::GpuLayoutBackend>(std::move(*backend)));
  }

  auto result = heartbeat::run_with_heartbeat("layout", [&](const progress::SharedProgress& record, const auto& cancel) {
    layout::LayoutRunContext ctx;
    ctx.gpu = gpu_solver ? &*gpu_solver : nullptr;
    ctx.progress = record.get();
    ctx.cancel = cancel.get();
    ctx.budget = analysis::registry::default_budget();
    return layout::run(*ds, *request, ctx);
  });
  if (!result) return fail(read_failure(*ds, std::move(result.error())));
  if (auto ok = check_read(*ds); !ok) return ok;
  if (auto saved = slot::save(*ds, *result); !saved) return fail(error::from_dataset_error(std::move(saved.error())));
  report::print_stdout(report::direct_text(result->meta));
  print_elapsed(run_start);
  return {};
}

CommandResult<> run_layouts(const cmd::Layouts& c) {
  std::optional<store::dataset::WriterLock> lock;
  if (c.activate) {
    auto l = lock_bundle(c.dataset, "zorva-graph layouts --activate");
    if (!l) return fail(std::move(l.error()));
    lock = std::move(*l);
  }
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  if (c.activate) {
    // Nothing is stored into a bundle changed or replaced since its open.
    if (auto ok = check_read(*ds); !ok) return ok;
    if (auto ok = slot::set_active(*ds, *c.activate); !ok) return fail(error::from_dataset_error(std::move(ok.error())));
  }
  // A damaged active file still lets the slots be listed, and one of them activated.
  std::optional<std::string> active;
  if (auto a = active_slot(*ds)) {
    active = std::move(*a);
  } else {
    write_err(fmt::format("warning: {}\n", a.error().text()));
  }
  // Listed by slot name.
  std::vector<layout::meta::LayoutMeta> metas = slot::list(*ds);
  std::stable_sort(metas.begin(), metas.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
  // The slots of a bundle moved or replaced since its open are not the opened one's.
  if (auto ok = check_read(*ds); !ok) return ok;
  if (metas.empty()) {
    report::write_stdout("no layouts computed\n");
    return {};
  }
  std::string out;
  for (const auto& m : metas) {
    out += fmt::format("{} {} {:<26} {:>8.1f}s  {}  [{}]\n", active && *active == m.slot ? "*" : " ",
                       report::cell(m.slot, 11), layout::meta::algorithm_title(m.algorithm_id), m.wall_seconds,
                       report::cell(m.status), report::cell(m.backend));
  }
  report::write_stdout(out);
  return {};
}

CommandResult<> run_import_positions(const cmd::ImportPositions& c) {
  if (auto ok = slot::check_name(c.slot); !ok) return fail(error::from_dataset_error(std::move(ok.error())));
  auto lock = lock_bundle(c.dataset, "zorva-graph import-positions");
  if (!lock) return fail(std::move(lock.error()));
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));

  // Each row is looked up and parsed on its own, in parallel, a batch at a time; the rows
  // are then applied in file order, so the first bad number in the file is the one reported.
  // An exported file lists the nodes in node order, so the row's own index is tried before
  // the search.
  enum class Parsed : std::uint8_t { Ok, Unknown, Bad, NotFinite };
  struct Found {
    std::uint32_t node = 0;
    Parsed parsed = Parsed::Unknown;
    std::uint8_t bad_field = 0;  // 0: x, 1: y
    std::array<float, 2> xy{};
  };
  const std::uint64_t nodes = ds->node_count();
  constexpr std::uint64_t kUnplaced = ~std::uint64_t{0};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The table is read a batch at a time against what is free now; the positions and the
  // record that placed each node are held to the end, and the slot's status codes come after.
  import::position_table::Holding holding;
  holding.per_row = sizeof(Found);
  holding.beside = nodes * (sizeof(slot::Position) + sizeof(kUnplaced));
  holding.after = nodes * sizeof(std::uint8_t);
  constexpr std::array<std::string_view, 3> kColumns{"id", "x", "y"};
  const auto table_failure = [&](import::position_table::Failure f) -> CommandResult<> {
    if (f.error) return fail(error::from_dataset_error(std::move(*f.error)));
    // The file is named above a message that does not name it, as every file read here is.
    if (f.names_no_file) return fail(error::from_other_error(c.csv.string(), {f.message}));
    return fail(error::from_string(std::move(f.message)));
  };
  auto table = import::position_table::Reader::open(c.csv, kColumns, budget::MemoryBudget::make_available(), holding);
  if (!table) return table_failure(std::move(table.error()));

  // Records count from 1 after the header, as the reader's own messages count them.
  const auto at = [&](std::uint64_t row, int k) {
    return fmt::format("{}: record {}, column `{}`", c.csv.string(), row + 1,
                       kColumns[static_cast<std::size_t>(k) + 1]);
  };
  import::position_table::Rows rows;
  auto field = [&](std::size_t row, int k) {
    std::string_view t = rows.field(row, static_cast<std::size_t>(k) + 1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return t;
  };
  const auto sorted = ds->node_sorted.values();
  std::vector<slot::Position> pos(nodes, {nan, nan});
  // The record that placed each node: a second one for the same node is refused.
  std::vector<std::uint64_t> placed_by(nodes, kUnplaced);
  std::vector<Found> found;
  std::uint64_t skipped = 0;
  // The first bad row, reported once the whole file is read: a reader's message, further
  // on, comes first.
  std::optional<CommandError> bad;
  for (;;) {
    auto more = table->next(rows);
    if (!more) return table_failure(std::move(more.error()));
    if (!*more) break;
    if (bad) continue;
    found.assign(rows.size(), Found{});
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        Found& f = found[i];
        const auto node = store::ids::find_node(ds->node_id_column, sorted, rows.field(i, 0), rows.first + i);
        if (!node) continue;
        f.node = *node;
        f.parsed = Parsed::Ok;
        for (int k = 0; k < 2; ++k) {
          const auto v = parse_f32(field(i, k));
          if (!v || !std::isfinite(*v)) {
            f.parsed = v ? Parsed::NotFinite : Parsed::Bad;
            f.bad_field = static_cast<std::uint8_t>(k);
            break;
          }
          f.xy[k] = *v;
        }
      }
    });
    for (std::size_t i = 0; i < found.size() && !bad; ++i) {
      const Found& f = found[i];
      const std::uint64_t row = rows.first + i;
      switch (f.parsed) {
        case Parsed::Unknown:
          ++skipped;
          break;
        case Parsed::Bad:
          // Parsed again for the number parser's own message: only the first bad row is.
          bad = error::format_message("{}: `{}` is not a number ({})", at(row, f.bad_field), field(i, f.bad_field),
                                      parse_f32(field(i, f.bad_field)).error());
          break;
        case Parsed::NotFinite:
          bad = error::format_message("{}: `{}` is not a finite number", at(row, f.bad_field), field(i, f.bad_field));
          break;
        case Parsed::Ok:
          if (placed_by[f.node] != kUnplaced) {
            bad = error::format_message("{}: records {} and {} both place the node `{}`", c.csv.string(),
                                        placed_by[f.node] + 1, row + 1, rows.field(i, 0));
            break;
          }
          placed_by[f.node] = row;
          pos[f.node] = {f.xy[0], f.xy[1]};
          break;
      }
    }
  }
  // The rows were matched to nodes through the mapped ID columns: what a changed column gave
  // (nodes left without a position, two rows for one node) is not reported as the file's.
  if (auto ok = check_read(*ds); !ok) return ok;
  if (bad) return fail(std::move(*bad));
  const auto missing = static_cast<std::uint64_t>(
      std::count_if(pos.begin(), pos.end(), [](const slot::Position& p) { return std::isnan(p[0]); }));
  if (missing > 0) return fail(error::format_message("{} nodes have no position in {}", missing, c.csv.string()));
  const std::size_t n = pos.size();
  auto result = slot::from_positions(*ds, std::move(pos), c.slot, c.csv.stem().string());
  if (!result) return fail(read_failure(*ds, std::move(result.error())));
  if (auto ok = slot::save(*ds, *result); !ok) return fail(error::from_dataset_error(std::move(ok.error())));
  write_err(fmt::format("stored {} positions as layout `{}`{}\n", n, c.slot,
                        skipped > 0 ? fmt::format(" ({} rows for unknown ids skipped)", skipped) : std::string()));
  return {};
}

CommandResult<> run_export_positions(const cmd::ExportPositions& c, const store::output::Output& out) {
  const fs::Place& csv_at = out.place();
  const fs::Place meta_at = csv_at.with_extension(report::kPositionsMeta);
  const std::filesystem::path meta_path = meta_at.path();
  // Like `export`: files already there are replaced only when asked, and never half.
  using Replace = fs::AtomicFile::Replace;
  const Replace replace = c.force ? Replace::Always : Replace::Never;
  for (const fs::Place* target : {&csv_at, &meta_at}) {
    auto st = fs::status_of(*target);
    if (!c.force && (!st || *st))
      return fail(error::format_message("{} already exists; pass --force to replace it", target->path().string()));
  }
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  // What the run holds is admitted before it is made: the positions copied out of the slot,
  // then each batch's texts, against the memory free once the bundle is open.
  auto held = budget::MemoryBudget::admit(budget::MemoryBudget::make_available(), 0, "the positions");
  if (!held) return fail(error::from_dataset_error(std::move(held.error())));
  const std::uint64_t n = ds->node_count();
  const std::uint64_t slot_bytes = slot::loaded_bytes(n);
  const auto refused = [&](DatasetError e) {
    return fail(error::from_dataset_error(
        DatasetError::admission(e.message() + "; run it where more memory is free")));
  };
  if (auto ok = held->grow_to(slot_bytes, fmt::format("the positions of {} nodes", n)); !ok)
    return refused(std::move(ok.error()));
  auto chosen = chosen_positions(*ds, c.layout);
  if (!chosen) return fail(std::move(chosen.error()));
  slot::LayoutResult* loaded = &chosen->layout;

  auto io_error = [](const std::filesystem::path& path, IoError e) { return error::from_io_error_at(path, std::move(e)); };
  auto csv = fs::AtomicFile::create(csv_at);
  if (!csv) return fail(io_error(c.out, csv.error()));
  const auto write = [&](std::string_view text) {
    return fs::write_all(csv->fd(), std::as_bytes(std::span(text.data(), text.size())));
  };
  if (auto ok = write("id,x,y,refinement_status\n"); !ok) return fail(io_error(c.out, ok.error()));
  // Pieces of nodes are formatted in parallel, a batch at a time, and written in node order.
  // A piece and a batch end at a count of nodes or at a size of text, whichever comes first,
  // so that long IDs are held a few at a time.
  constexpr std::size_t kPiece = 16384, kPieceBytes = std::size_t{4} << 20;
  constexpr std::size_t kBatch = 32, kBatchBytes = std::size_t{64} << 20;
  // "inherited-level-253", the longest status text.
  constexpr std::size_t kStatusText = 19;
  struct Piece {
    std::size_t first = 0, end = 0;
    std::uint64_t text = 0;     // the records' text at most
    std::uint64_t scratch = 0;  // the fields one record is made in: the longest ID, two numbers
  };
  const std::size_t count = loaded->positions.size();
  const auto style = format::FloatStyle::data();
  const auto record = [&](std::size_t v, Piece& piece) {
    const store::ids::IdRef id = store::ids::id_at(ds->node_id_column, v);
    const bool text = id.kind() == store::ids::IdRef::Kind::Str;
    const std::uint64_t numbers = format::positional_float_bound(loaded->positions[v][0]) +
                                  format::positional_float_bound(loaded->positions[v][1]);
    piece.text += (text ? format::csv_field_size(id.as_str()) : 20) + numbers + kStatusText + 4;
    piece.scratch = std::max<std::uint64_t>(piece.scratch, (text ? id.as_str().size() : 20) + numbers);
  };
  std::vector<Piece> batch;
  std::vector<std::string> texts;
  for (std::size_t first = 0; first < count;) {
    batch.clear();
    std::uint64_t bytes = 0;
    while (batch.size() < kBatch && first < count && (batch.empty() || bytes < kBatchBytes)) {
      Piece piece{first, first, 0, 0};
      while (piece.end < count && piece.end - first < kPiece && (piece.end == first || piece.text < kPieceBytes))
        record(piece.end++, piece);
      // A piece that would carry the batch past its size waits for the next one.
      if (!batch.empty() && bytes + piece.text + piece.scratch > kBatchBytes) break;
      bytes += piece.text + piece.scratch;
      first = piece.end;
      batch.push_back(piece);
    }
    if (auto ok = held->grow_to(slot_bytes + bytes, fmt::format("the positions of nodes {} to {} of {} with their text",
                                                                batch.front().first + 1, batch.back().end, count));
        !ok)
      return refused(std::move(ok.error()));
    // Texts kept from a longer batch would hold more than this one was admitted for.
    texts.resize(batch.size());
    tbb::parallel_for(std::size_t{0}, batch.size(), [&](std::size_t b) {
      std::string& text = texts[b];
      std::string().swap(text);
      text.reserve(batch[b].text);
      std::vector<std::string> fields(4);
      for (std::size_t v = batch[b].first; v < batch[b].end; ++v) {
        fields[0] = store::ids::node_id_text(*ds, static_cast<std::uint32_t>(v));
        fields[1].clear();
        format::append_float(fields[1], loaded->positions[v][0], style);
        fields[2].clear();
        format::append_float(fields[2], loaded->positions[v][1], style);
        fields[3] = refinement_status(v < loaded->status.size() ? loaded->status[v] : 0);
        report::csv::append_record(text, fields);
      }
    });
    for (const std::string& text : texts) {
      if (auto ok = write(text); !ok) return fail(io_error(c.out, ok.error()));
    }
  }
  const std::string meta_text = report::to_pretty_json(
      report::positions_meta_json(ds->manifest.dataset_id, ds->manifest.nodes.id_type, loaded->meta));
  auto meta = fs::AtomicFile::create(meta_at);
  if (!meta) return fail(io_error(meta_path, meta.error()));
  if (auto ok = fs::write_all(meta->fd(), std::as_bytes(std::span(meta_text.data(), meta_text.size()))); !ok)
    return fail(io_error(meta_path, ok.error()));
  if (auto ok = check_read(*ds); !ok) return ok;
  // Both complete before either is placed; something that took a name meanwhile is left alone.
  for (auto [file, target] : {std::pair{&*csv, &c.out}, std::pair{&*meta, &meta_path}}) {
    if (auto placed = file->commit(replace); !placed) {
      if (placed.error().code() == std::errc::file_exists)
        return fail(error::format_message("{} already exists; pass --force to replace it", target->string()));
      return fail(io_error(*target, placed.error()));
    }
  }
  write_err(fmt::format("wrote {} and {}\n", c.out.string(), meta_path.string()));
  return {};
}

CommandResult<> run_layout_quality(const cmd::LayoutQuality& c, const store::output::Output* out) {
  namespace q = layout::quality;
  auto metrics = parse_metrics(c.metrics, c.partition.has_value());
  if (!metrics) return fail(std::move(metrics.error()));
  auto ds = open_bundle(c.dataset);
  if (!ds) return fail(std::move(ds.error()));
  auto chosen = chosen_positions(*ds, c.layout);
  if (!chosen) return fail(std::move(chosen.error()));
  const std::string& name = chosen->name;
  slot::LayoutResult* loaded = &chosen->layout;
  std::vector<geometry::Position> points(loaded->positions.size());
  for (std::size_t v = 0; v < points.size(); ++v) points[v] = loaded->positions[v];
  loaded->positions = {};
  const budget::SharedBudget budget = analysis::registry::default_budget();
  // Resolved before any metric runs, so that a wrong partition fails at once; held, and
  // admitted, while they run.
  std::optional<analysis::groups::NodeGroups> groups;
  std::optional<budget::Reservation> groups_held;
  if (c.partition) {
    const std::string label = fmt::format("the groups `{}`", *c.partition);
    auto admitted = budget::MemoryBudget::admit(budget, analysis::groups::resolve_bytes(*ds, *c.partition), label);
    if (!admitted) return fail(error::from_dataset_error(std::move(admitted.error())));
    groups_held = std::move(*admitted);
    auto g = analysis::groups::resolve(*ds, *c.partition, {budget, label});
    if (!g) return fail(error::from_dataset_error(std::move(g.error())));
    groups = std::move(*g);
  }

  const std::atomic<bool> cancel{false};  // the command line never sets it
  const std::uint32_t radii[] = {1, 2};
  auto engine = [](auto result) -> CommandResult<typename decltype(result)::value_type> {
    if (!result) return fail(error::from_dataset_error(std::move(result.error())));
    return std::move(*result);
  };
  report::QualitySteps steps;
  steps.np = [&] {
    return engine(q::neighbourhood_preservation(*ds, points, radii, c.sample, c.seed, c.cap, cancel, budget));
  };
  steps.global = [&] { return engine(q::global_metrics(*ds, points, c.pivots, 200, c.seed, cancel, budget)); };
  steps.trust = [&] {
    return engine(
        q::trust_metrics(*ds, points, c.k, std::min<std::uint64_t>(c.sample, 2000), kQualityTrustPool, c.seed, budget));
  };
  steps.leaves = [&] {
    return engine(q::leaf_metrics(*ds, points, std::max<std::uint64_t>(c.sample, 10000), c.seed, 0.25f, budget));
  };
  steps.silhouette = [&](const std::string& partition) -> CommandResult<report::SilhouetteQuality> {
    return report::SilhouetteQuality{partition, q::silhouette(points, groups->codes, 3000, c.seed)};
  };
  const report::QualityHead head{ds->manifest.dataset_id, name,
                                 std::string(layout::meta::algorithm_id(loaded->meta.algorithm_id)),
                                 loaded->meta.stochastic, loaded->meta.wall_seconds};
  auto assembled = report::assemble_quality_report(head, *metrics, c.partition, steps);
  if (!assembled) return fail(read_failure(*ds, std::move(assembled.error())));
  if (auto ok = check_read(*ds); !ok) return ok;
  const std::string text = report::to_pretty_json(*assembled);
  report::write_stdout(text + "\n");
  if (out) {
    if (auto ok = report::write_file(out->place(), text); !ok) return ok;
  }
  return {};
}

}  // namespace zorva::cli
