/*
 * Answers graph questions for the open view and stores the answers as its focus, node set, groups,
 * selection and search hits. Queries for a focus or a node set run at once and are stored only on
 * success, whereas text search and group edges go to background jobs. A focus keeps the definition
 * it was made from, so it can be expanded later, and the node set keeps the list of operations
 * that built it, which a group takes over. Changes to focus, selection or node set mark the
 * overlay dirty so that it is redrawn.
 */
#include "zorva/workbench/state/focus.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "zorva/analysis/column.h"
#include "zorva/analysis/query/focus.h"
#include "zorva/analysis/query/reach.h"
#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

constexpr std::uint32_t kNeighbourhoodLimit = 20000;
constexpr std::uint64_t kNeighbourhoodVisits = 2000000;
// Bounds the entries put in the focus by describe_reach, not the count in its description, which
// stays complete.
constexpr std::uint64_t kReachShown = 20000;
constexpr std::size_t kIdHits = 500;
constexpr std::string_view kNoDataset = "no dataset is open";

analysis::view::NeighbourDirection to_query(window::Direction d) {
  switch (d) {
    case window::Direction::Out: return analysis::view::NeighbourDirection::Out;
    case window::Direction::In: return analysis::view::NeighbourDirection::In;
    case window::Direction::Both: return analysis::view::NeighbourDirection::Both;
  }
  return analysis::view::NeighbourDirection::Both;
}

// Needs an open view: the pointer is followed without a test, so callers check first.
std::string id_of(const WindowState& state, std::uint32_t node) {
  return store::ids::node_id_text(*state.view->dataset, node);
}

// Node indexes at or beyond `n` are dropped, and repeated ones set the same bit again.
window::BitSet bits_of(std::span<const std::uint32_t> nodes, std::uint64_t n) {
  window::BitSet b(n);
  for (const std::uint32_t v : nodes)
    if (v < n) b.set(v);
  return b;
}

// The first node column of the loaded result named "pagerank".
const analysis::result::LoadedColumn* pagerank_column(const window::ViewArea& state) {
  // Needs an open view. Entries whose result is not loaded are skipped, and the search goes on
  // past a `pagerank` that has no node column. The pointer returned leads into the view's results
  // and holds only while they stay unchanged.
  for (const auto& r : state.view->results) {
    if (r.name != "pagerank" || !r.result) continue;
    for (const auto& c : r.result->columns)
      if (c.meta.entity == analysis::result::EntityKind::Node) return &c;
  }
  return nullptr;
}

// The pagerank value times the node count, else the total degree (counted when the
// dataset opened, also without an in-direction).
double interest(const window::OpenView& v, const analysis::result::LoadedColumn* pagerank, std::uint32_t node) {
  // PageRank values sum to about 1, so multiplying by the node count puts an average node near 1:
  // in a graph of 1,000 nodes, 0.002 becomes 2, twice the average. The degree fallback is on
  // another scale, so scores from the two cases do not compare.
  if (pagerank) return analysis::column::value_f64(pagerank->data, node) * static_cast<double>(v.dataset->node_count());
  return static_cast<double>((*v.node_degrees)[node]);
}

}  // namespace

// Looks the column up on every call. For many nodes, find it once and call interest directly, as
// set_focus does.
double interest_score(const window::ViewArea& state, std::uint32_t node) {
  return interest(*state.view, pagerank_column(state), node);
}

// The neighbour page goes back to 0 because it counted through the neighbours of the former
// selection.
void select(WindowState& state, window::Selection item) {
  if (!state.view) return;
  state.view->selection = item;
  state.view->neighbour_page = 0;
  state.view->overlay_dirty = true;
  request_labels(state);
}

// Builds a focus from the nodes that score highest around a seed, by rank, flag and distance. When
// the query fails it returns without a word and the former focus stays.
void set_focus(WindowState& state, std::uint32_t seed, window::Direction dir, std::uint32_t hops, std::uint32_t keep,
               std::vector<std::uint32_t> expanded) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  const bool directed = v.dataset->directed();
  // Done before the request is filled in, so the stored definition also says Both and a later
  // expansion repeats the same query.
  if (!directed) dir = window::Direction::Both;
  analysis::query::FocusRequest req;
  req.seeds = {seed};
  req.direction = to_query(dir);
  req.max_hops = hops;
  req.top_n = keep;
  // Copied, not moved, because the description and the definition below still need the list.
  req.expanded = expanded;
  req.per_expanded = 20;
  const auto* pagerank = pagerank_column(state);
  // Both callbacks capture locals by reference, so the request must not be kept beyond this
  // function. The column is found once above instead of once per node.
  req.rank = [&](std::uint32_t node) { return interest(v, pagerank, node); };
  // Membership in the current node set is the flag. With no node set, every node answers false.
  req.flag = [&](std::uint32_t node) { return v.node_set && v.node_set->members->test(node); };
  req.weights = {1.0, 0.5, 0.6};
  req.node_cap = 2'000'000;
  req.edge_budget = 20'000'000;
  auto found = analysis::query::neighbourhood(*v.dataset, req);
  if (!found) return;
  window::FocusState f;
  f.entries = found->nodes;
  f.edges = found->edges;
  f.hidden = found->hidden;
  // Keeps the node order of the query result without the depths.
  for (const auto& [node, depth] : found->nodes) f.ranked.push_back(node);
  f.description =
      fmt::format("{} most interesting of {} nodes within {} hop{}{} of {}{}", found->nodes.size(), found->visited, hops,
                  hops == 1 ? "" : "s", directed ? fmt::format(" ({})", window::direction_name(dir)) : std::string(),
                  id_of(state, seed), expanded.empty() ? std::string() : fmt::format(" · {} expanded", expanded.size()));
  f.truncated = found->truncated;
  // Moves `expanded` away, so it has to come after the description, which reads its size.
  f.definition = window::focus::Doi{seed, dir, hops, keep, std::move(expanded)};
  v.focus = std::move(f);
  v.overlay_dirty = true;
  request_labels(state);
}

// Takes the nodes within the given hops without ranking them, unlike set_focus. Its definition is
// a Neighborhood, which expand_focus turns down.
void focus_neighbourhood(WindowState& state, std::uint32_t seed, window::Direction dir, std::uint32_t hops) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // An undirected edge leads both ways, whichever end its file wrote first: every direction
  // asked for is its one neighbourhood, named without a direction.
  const bool directed = v.dataset->directed();
  if (!directed) dir = window::Direction::Both;
  const std::uint32_t seeds[] = {seed};
  auto found = analysis::query::hop_distances(*v.dataset, seeds, to_query(dir), hops, kNeighbourhoodLimit,
                                              kNeighbourhoodVisits);
  if (!found) return;
  window::FocusState f;
  f.entries = std::move(found->pairs);
  f.edges = std::move(found->edges);
  f.description = directed ? fmt::format("{}-hop {} neighborhood of {}", hops, window::direction_name(dir), id_of(state, seed))
                           : fmt::format("{}-hop neighborhood of {}", hops, id_of(state, seed));
  f.definition = window::focus::Neighborhood{seed, dir, hops};
  f.direction = dir;
  f.truncated = found->truncated;
  v.focus = std::move(f);
  v.overlay_dirty = true;
  request_labels(state);
}

Fallible expand_focus(WindowState& state, std::uint32_t node) {
  if (!state.view) return fail(std::string(kNoDataset));
  const auto& f = state.view->focus;
  const auto* doi = f ? std::get_if<window::focus::Doi>(&f->definition) : nullptr;
  if (!doi) return fail(std::string("expand needs a DOI focus (`doi`)"));
  // A copy is needed because set_focus replaces the focus that `doi` points into.
  window::focus::Doi d = *doi;
  // The node joins the earlier expansions and the whole query runs again with the same seed,
  // direction, hops and size.
  d.expanded.push_back(node);
  set_focus(state, d.seed, d.dir, d.hops, d.keep, std::move(d.expanded));
  return {};
}

// Follows edges in time order, forward to what the seed can reach or backward to what can reach
// it, and shows the result as a focus. Datasets without a time role are refused, since the paths
// depend on edge times.
Fallible describe_reach(WindowState& state, std::uint32_t seed, bool forward) {
  if (!state.view) return fail(std::string(kNoDataset));
  window::OpenView& v = *state.view;
  const auto& time = v.dataset->manifest.edge_semantics.time;
  if (!time) return fail(std::string("this dataset declares no time role"));
  std::int64_t t0 = 0;
  // A time window on the edges sets the start: its first moment going forward, its second going
  // backward. Otherwise the dataset's own earliest or latest time is used, and failing that the
  // limit of the integer type, which excludes no edge on that side.
  if (v.edges.window) {
    t0 = forward ? v.edges.window->first : v.edges.window->second;
  } else if (forward) {
    t0 = time->min_us.value_or(std::numeric_limits<std::int64_t>::min());
  } else {
    t0 = time->max_us.value_or(std::numeric_limits<std::int64_t>::max());
  }
  const std::uint32_t seeds[] = {seed};
  auto reach = analysis::query::reachable(*v.dataset, seeds, t0, forward);
  if (!reach) return fail(reach.error().kind() == DatasetError::Kind::Validation ? reach.error().message()
                                                                                 : reach.error().text());
  const std::uint64_t n = reach->records.size();
  const std::uint64_t m = std::min(n, kReachShown);
  window::FocusState f;
  // With no records the loop does not run, so the division by `m` never meets zero.
  for (std::uint64_t i = 0; i < m; ++i) {
    const auto& r = reach->records[i];
    // Spreads the shown records over eight bands, 0 to 7, by their place in the list. With 20,000
    // shown, record 2,500 falls in band 1 and the last in band 7; with 4 shown the bands are 0, 2,
    // 4 and 6.
    f.entries.emplace_back(r.node, static_cast<std::uint32_t>(8 * i / m));
    // A record may have no edge leading to it, and the kNone marker must not get into the edge
    // list.
    if (r.edge != analysis::view::kNone) f.edges.push_back(r.edge);
  }
  // The seed is among the records and is taken off the count, so 12 records read as 11 nodes. The
  // test for 0 keeps the unsigned subtraction from wrapping.
  f.description = fmt::format("{} {} {} by time-respecting paths{}{}", n == 0 ? 0 : n - 1,
                              forward ? "nodes reachable from" : "nodes that can reach", id_of(state, seed),
                              n > kReachShown ? fmt::format(" (first {} shown)", kReachShown) : std::string(),
                              reach->upper_bound ? " — upper bound: edge times are observation times" : "");
  f.definition = window::focus::Reach{seed, forward};
  f.truncated = n > kReachShown;
  v.focus = std::move(f);
  v.overlay_dirty = true;
  request_labels(state);
  return {};
}

// Writes a category code as a `field = value` term, using the label where one is known. With a
// dictionary of red, green and blue, code 2 gives `blue`. A code past the end, a missing
// dictionary or a field that is not categorical gives the number as text.
script::cmd::source::Where category_term(const store::dataset::Dataset& ds, std::string_view field, std::uint32_t code) {
  const auto parsed = session::parse_field(field);
  if (const auto* prop = std::get_if<render::style::PropName>(&parsed)) {
    const auto& fields = ds.node_props.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != prop->name || fields[i].type.kind() != store::schema::PropType::Kind::Categorical) continue;
      // Dictionaries are matched to fields by index, and the list may be shorter than the fields.
      const auto& dict = i < ds.node_props.dictionaries.size() ? ds.node_props.dictionaries[i] : nullptr;
      if (dict && code < dict->size()) return {std::string(field), "=", (*dict)[code]};
    }
  }
  return {std::string(field), "=", std::to_string(code)};
}

// Works out the nodes a source names without changing the view. The result has one bit per node of
// the open dataset, whatever the source, so it can be combined with the current set.
Result<window::BitSet, std::string> resolve_node_set(const WindowState& state, const script::cmd::SetSource& source) {
  if (!state.view) return fail(std::string(kNoDataset));
  const window::OpenView& v = *state.view;
  const auto& ds = *v.dataset;
  const std::uint64_t n = ds.node_count();
  namespace src = script::cmd::source;
  // A predicate's column is copied out and turned into doubles beside the mask: admitted
  // as the window's jobs admit what they read.
  const auto select = [&](std::span<const window::Predicate> preds) -> Result<window::BitSet, std::string> {
    // The admission is held in a local until the mask is built, so the memory stays accounted for
    // during the whole selection. A refusal becomes the error text.
    auto held = jobs::admit_job_memory(state.memory, render::filter::window_bytes(ds, preds, n, 0),
                                       fmt::format("the node set of {} nodes", n));
    if (!held) return fail(held.error().text());
    auto bits = render::filter::select_nodes(ds, preds, held->copies());
    if (!bits) return fail(bits.error().text());
    return std::move(*bits);
  };
  return std::visit(
      [&](const auto& s) -> Result<window::BitSet, std::string> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, src::Lasso>) {
          // The polygon is tested against node positions, so a lasso means nothing until a layout
          // is shown.
          if (!v.positions) return fail(std::string("no layout is shown"));
          std::vector<geometry::Position> polygon;
          for (const auto& [x, y] : s.points) polygon.push_back({static_cast<float>(x), static_cast<float>(y)});
          const auto inside = render::spatial::nodes_in_polygon(*v.positions->spatial, polygon, *v.positions->positions);
          return bits_of(inside, n);
        } else if constexpr (std::is_same_v<T, src::Where>) {
          auto p = parse_operator(s.field, s.op, s.value);
          if (!p) return fail(std::move(p.error()));
          return select(std::span(&*p, 1));
        } else if constexpr (std::is_same_v<T, src::Range>) {
          std::vector<window::Predicate> preds;
          for (const auto& term : s.terms) {
            // Each term becomes two predicates with both ends included: bounds 0.2 and 0.8 turn
            // into `>= 0.2` and `<= 0.8`. The bounds pass through text because parse_operator
            // takes its value as a string.
            for (const auto& [op, bound] : {std::pair<const char*, double>{">=", term.lo}, {"<=", term.hi}}) {
              auto p = parse_operator(term.field, op, format::float_text(bound, format::FloatStyle::plain()));
              if (!p) return fail(std::move(p.error()));
              preds.push_back(std::move(*p));
            }
          }
          return select(preds);
        } else if constexpr (std::is_same_v<T, src::Nodes>) {
          window::BitSet b(n);
          for (const auto& id : s.ids) {
            auto node = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), id);
            // One unknown id fails the whole source, so no partial set comes back. An id listed
            // twice just sets its bit again.
            if (!node) return fail(fmt::format("no node `{}`", id));
            b.set(*node);
          }
          return b;
        } else if constexpr (std::is_same_v<T, src::Search>) {
          // No hits gives an empty set, not an error, unlike a missing focus or display filter.
          return bits_of(v.search_hits, n);
        } else if constexpr (std::is_same_v<T, src::Focus>) {
          if (!v.focus) return fail(std::string("no focus is active"));
          window::BitSet b(n);
          for (const auto& [node, value] : v.focus->entries)
            if (node < n) b.set(node);
          return b;
        } else {
          // Every source type not named above ends up here as the display filter. A new
          // alternative in the variant needs its own branch, or it would compile and be read as
          // the filter.
          if (!v.filter_result || !v.filter_result->nodes) return fail(std::string("no display filter is active"));
          window::BitSet b(n);
          const auto& words = *v.filter_result->nodes;
          // Copies whole words, at most as many as both sides have, so neither array is overrun if
          // their sizes differ.
          std::copy_n(words.begin(), std::min(words.size(), b.words.size()), b.words.begin());
          b.trim();
          return b;
        }
      },
      source);
}

// The source is resolved before anything is stored, so a failure leaves both the node set and its
// list of operations as they were. This also lets a source be resolved against the state before
// the operation.
Fallible apply_set_op(WindowState& state, window::SetOp op) {
  auto resolved = resolve_node_set(state, op.source);
  if (!resolved) return fail(std::move(resolved.error()));
  if (!state.view) return fail(std::string(kNoDataset));
  window::OpenView& v = *state.view;
  std::optional<window::BitSet> current;
  // Copied because the stored set is shared and constant; the result goes into a new set in place
  // of the old one.
  if (v.node_set) current = *v.node_set->members;
  window::BitSet combined = combine_node_sets(op.op, std::move(current), std::move(*resolved), v.dataset->node_count());
  // A Replace makes the earlier steps irrelevant. After three operations, a Replace leaves a list
  // of one, so the list still describes just the current set.
  if (op.op == script::SetOp::Replace) v.set_ops.clear();
  v.set_ops.push_back(std::move(op));
  // Counted before the set is moved into shared ownership below.
  const std::uint64_t count = combined.count();
  // A request number, so a chart or arrangement of an earlier set (of any dataset) never
  // answers for this one.
  v.node_set_counter = next_request(state);
  v.node_set = window::NodeSet{std::make_shared<const window::BitSet>(std::move(combined)), count, v.node_set_counter};
  // Counts kept from the former set do not fit the new one.
  v.prefix_counts.reset();
  v.overlay_dirty = true;
  return {};
}

// Drops the operations together with the set, so the next one starts a new list. Groups already
// made stay.
void clear_node_set(WindowState& state) {
  if (!state.view) return;
  state.view->node_set.reset();
  state.view->prefix_counts.reset();
  state.view->set_ops.clear();
  state.view->overlay_dirty = true;
}

Fallible add_meta_node(WindowState& state, std::string name) {
  if (!state.view) return fail(std::string(kNoDataset));
  window::OpenView& v = *state.view;
  if (!v.node_set) return fail(std::string("the node set is empty: build one first"));
  // Built from the current set and its operations. Without a layout the positions argument is
  // null.
  window::MetaNode m = build_meta_node(std::move(name), v.set_ops, v.node_set->members,
                               v.positions ? v.positions->positions.get() : nullptr);
  // A group of the same name is replaced, which keeps names unique; the new one goes to the end of
  // the list. The group edges are then worked out again, because the groups have changed.
  std::erase_if(v.groups, [&](const window::MetaNode& g) { return g.name == m.name; });
  v.groups.push_back(std::move(m));
  start_group_edges_job(state);
  return {};
}

Fallible remove_meta_node(WindowState& state, std::string_view name) {
  if (!state.view) return fail(std::string(kNoDataset));
  // The number erased tells whether the name existed. An unknown name returns an error and starts
  // no job.
  if (std::erase_if(state.view->groups, [&](const window::MetaNode& g) { return g.name == name; }) == 0)
    return fail(fmt::format("no group `{}`", name));
  start_group_edges_job(state);
  return {};
}

// Tries the text as a node id first and looks through the text columns only if that fails. An
// exact id is selected and centred at once without a job.
void start_search_job(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // The trimmed copy is used for the lookup and the job, while the text in the view stays as
  // typed.
  const std::string query(utf8::trim_white_space(v.search_text));
  v.search_query = query;
  v.search_matches.clear();
  v.overlay_dirty = true;
  const auto& ds = *v.dataset;
  // Cleared before either path, so hits of the last query do not remain while a job runs or when
  // none is started.
  v.search_hits.clear();
  std::optional<std::uint32_t> exact;
  if (!query.empty()) exact = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), query);
  if (exact && v.search_hits.size() < kIdHits) v.search_hits.push_back(*exact);
  if (exact) {
    v.search_matches.push_back("id");
    select(state, window::selection::Node{*exact});
    if (v.positions) {
      const auto& p = (*v.positions->positions)[*exact];
      v.camera.center = {p[0], p[1]};
      const auto& b = v.positions->bounds;
      const double extent = std::max(static_cast<double>(b.width()), static_cast<double>(b.height()));
      // Aims to show 0.2 percent of the layout's larger side across the canvas, but at least 30
      // units. A canvas 1,000 wide over an extent of 50,000 gives 1,000 / 100 = 10; over an extent
      // of 5,000 the floor applies and gives about 33.
      const double want = static_cast<double>(state.canvas_size[0]) / std::max(30.0, 0.002 * extent);
      // Only ever zooms in, so a closer view chosen by the user is kept.
      if (!std::isnan(want) && want > v.camera.zoom) v.camera.zoom = want;
    }
    request_labels(state);
    return;
  }
  jobs::SearchInput input{v.dataset, v.style.label_field, {}, query, {}, state.memory};
  const auto& fields = ds.node_props.fields;
  using K = store::schema::PropType::Kind;
  const auto text_column = [](const store::schema::FieldDef& f) {
    return f.type.kind() == K::Utf8 || f.type.kind() == K::Categorical;
  };
  // Two passes put the label column ahead of the others. With fields name, title and city and the
  // label `title`, the order is title, name, city. Each entry keeps its index among all the
  // fields, not its place in this list.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (text_column(fields[i]) && v.style.label_field && fields[i].name == *v.style.label_field)
      input.columns.emplace_back(i, fields[i].name);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (text_column(fields[i]) && !(v.style.label_field && fields[i].name == *v.style.label_field))
      input.columns.emplace_back(i, fields[i].name);
  // The length is in bytes, so a single character outside ASCII already passes in UTF-8.
  if (query.size() >= 2 && !input.columns.empty()) {
    jobs::spawn(
        state.jobs, std::string(jobs::fixed_label(jobs::JobKind::Search)),
        v.dataset,
        [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) { return jobs::search(input, h); },
        jobs::HandBack{jobs::JobKind::Search, 0, query});
  }
  request_labels(state);
}

// Moves the camera without changing the zoom, and does nothing without a layout. `node` indexes
// the positions unchecked, so it has to be a valid node of the open dataset.
void center_on_node(WindowState& state, std::uint32_t node) {
  if (!state.view || !state.view->positions) return;
  const auto& p = (*state.view->positions->positions)[node];
  state.view->camera.center = {p[0], p[1]};
}

// Turns the id a user gives into the node index the other functions take. Unlike start_search_job,
// it does not trim the text first.
Result<std::uint32_t, std::string> node_by_id(const window::ViewArea& state, std::string_view id) {
  if (!state.view) return fail(std::string(kNoDataset));
  const auto& ds = *state.view->dataset;
  auto node = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), id);
  if (!node) return fail(fmt::format("no node `{}`", id));
  return *node;
}

// Only the operator is checked here. The value stays text in the predicate, so an operator that
// parses says nothing about whether the value suits the field.
Result<window::Predicate, std::string> parse_operator(std::string_view field, std::string_view op, std::string value) {
  auto o = session::parse_op(op);
  if (!o) return fail(fmt::format("unknown operator `{}`", op));
  return window::Predicate{session::parse_field(field), *o, std::move(value)};
}

}  // namespace zorva::workbench::state
