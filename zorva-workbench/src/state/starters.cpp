/*
 * Starts the window's background jobs. A starter typically checks that a view is open, marks the
 * work as pending in the window state, copies or shares what the job needs into an input struct,
 * and spawns a closure that owns that struct, so the job does not read the live window state. The
 * hand-back names the job kind and, where requests can overtake or repeat each other, carries a
 * generation number or a key that ties the outcome to its request. Generations come from one
 * counter in the window state, while keys are built from whatever the result depends on.
 */
#include "zorva/workbench/state/starters.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>

#include "zorva/analysis/embedding/index.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/views/charts.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

namespace cmd = script::cmd;
using jobs::HandBack;
using jobs::JobKind;

std::string label_of(JobKind kind) { return std::string(jobs::fixed_label(kind)); }

// The scene's per-node group codes, shared with the scene.
std::shared_ptr<const std::vector<std::uint32_t>> scene_codes(const window::SceneHandle& scene) {
  // Without a scene or categories there are no codes, and callers get null.
  if (!scene || !scene->categories) return nullptr;
  // This pointer aims at the codes but shares ownership of the whole categories object, so a job
  // can keep them alive after the window moves to another scene, and nothing is copied.
  return std::shared_ptr<const std::vector<std::uint32_t>>(scene->categories, &scene->categories->codes);
}

// Lists the set bits in ascending order. Each pass takes the lowest set bit, and `word &= word -
// 1` then clears it: 0b101 in word 1 gives 64 + 0 = 64 and 64 + 2 = 66. Empty words cost one test.
std::vector<std::uint32_t> set_members(const window::BitSet& bits) {
  std::vector<std::uint32_t> out;
  for (std::uint64_t w = 0; w < bits.words.size(); ++w)
    for (std::uint64_t word = bits.words[w]; word != 0; word &= word - 1)
      out.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::uint64_t>(std::countr_zero(word))));
  return out;
}

std::vector<std::uint32_t> focus_nodes(const window::FocusState& f) {
  std::vector<std::uint32_t> out;
  out.reserve(f.entries.size());
  for (const auto& [node, value] : f.entries) out.push_back(node);
  return out;
}

}  // namespace

void open_dataset(WindowState& state, jobs::OpenRequest request) {
  // Copied out before the request is moved into the closure below.
  state.opening = request.bundle;
  jobs::spawn(state.jobs, std::string(jobs::fixed_label(jobs::JobKind::OpenDataset)),
              [request = std::move(request)](const jobs::JobHandle& h, const jobs::JobSender&) {
                return jobs::open_dataset(request, h);
              });
}

// One counter serves layouts, positions, styles, filters and slot switches alike, so a larger
// number means a later request whichever kind it was. It must be called on the window's own state,
// not on a copy, or numbers would repeat.
std::uint64_t next_request(WindowState& state) { return ++state.requests; }


std::string layout_label(layout::meta::AlgorithmId algorithm) {
  using layout::meta::AlgorithmId;
  // The starting title also serves the last two cases below, so an imported layout gets the
  // multilevel title.
  std::string_view title = "Multilevel force-directed";
  switch (algorithm) {
    case AlgorithmId::SnapTfdp: title = "SNAP-tFDP"; break;
    case AlgorithmId::GraphNe: title = "Graph neighbour embedding"; break;
    case AlgorithmId::CommunityFirst: title = "Community-first"; break;
    case AlgorithmId::Multilevel:
    case AlgorithmId::Imported: break;
  }
  return fmt::format("layout: {}", title);
}

// The part of the world that the canvas shows under the current camera. A view must be open, since
// it is dereferenced without a check.
geometry::Rect canvas_world_rect(const window::ViewArea& state) {
  return render::camera::world_rect(state.view->camera, {state.canvas_size[0], state.canvas_size[1]});
}

void start_analysis_job(WindowState& state, analysis::registry::RunRequest request) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // The label is the given name, or else the analysis name. It picks the loaded results to drop,
  // titles the job and comes back as the hand-back key, so it is copied before the request is
  // moved.
  const std::string label = request.name ? *request.name : request.analysis;
  std::erase_if(v.results, [&](const window::LoadedResult& r) { return r.name == label; });
  std::vector<script::Param> params = request.params;
  // The session command has no field of its own for the name, so it travels as an extra parameter.
  if (request.name) params.emplace_back("name", *request.name);
  session::append(state.session, script::ScriptCommand{cmd::Analyze{request.analysis, std::move(params)}});
  jobs::AnalysisInput input{std::move(request), v.dataset, state.memory};
  jobs::spawn(
      state.jobs, label,
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender& tx) {
        // Unlike the other jobs here, this one is also given the sender, so it can post messages
        // while it runs.
        return jobs::run_analysis(input, h, tx);
      },
      HandBack{JobKind::Analysis, 0, label});
}

void start_layout_job(WindowState& state, layout::LayoutParams params) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // The generation identifies the request and the version identifies the positions it will
  // produce, so each takes its own number. The generation is also noted in the shared layout
  // order, which the job receives as well.
  v.layout_generation = next_request(state);
  v.positions_version = next_request(state);
  v.layout_order->note(v.layout_generation);
  v.refit_camera = true;
  // Read before `params` is moved into the input, as is the session command below.
  const auto algorithm = params.algorithm.id();
  session::append(state.session, script::ScriptCommand{window::compute_command(params)});
  jobs::ComputeLayoutInput input{std::move(params), v.dataset, v.positions_version, v.layout_generation,
                                 state.gpu_layouts ? state.gpu : nullptr, state.interacting, v.layout_order,
                                 state.memory};
  jobs::spawn(
      state.jobs, layout_label(algorithm),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::compute_layout(input, h);
      },
      HandBack{JobKind::ComputeLayout, v.layout_generation, {}});
}

// Shows a stored layout, from the recent ones in memory if possible and otherwise through a load
// job. In both cases the layout arrives later as a message, so the positions have not changed yet
// when this returns.
void start_load_layout(WindowState& state, const std::string& slot, bool fit_on_arrival) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  v.layout_generation = next_request(state);
  v.layout_order->note(v.layout_generation);
  v.refit_camera = fit_on_arrival;
  const window::CachedLayout* hit = nullptr;
  const auto listed = std::find_if(v.slots.begin(), v.slots.end(), [&](const auto& m) { return m.slot == slot; });
  for (const auto& c : v.recent_layouts) {
    if (c.meta.slot != slot) continue;
    // The same slot may have been computed again since it was cached. A run time that differs from
    // the listed one marks the cached copy as stale; if the slot is not listed, the slot name
    // alone decides.
    if (listed != v.slots.end() && c.meta.wall_seconds != listed->wall_seconds) continue;
    hit = &c;
    break;
  }
  // A hit keeps the positions it was cached with and so takes no new positions version. It still
  // carries the new generation, as a loaded layout would.
  if (hit) {
    // Sent to itself, it carries what the window is doing now, as a load's result would.
    jobs::JobMessage ready{jobs::msg::LayoutReady{hit->positions, v.layout_generation, jobs::StoredLayout{hit->meta}}};
    ready.from = state.jobs.applying;
    state.job_tx.send(std::move(ready));
    return;
  }
  v.loading_slot = slot;
  v.positions_version = next_request(state);
  jobs::LoadLayoutInput input{slot, v.dataset, v.positions_version, v.layout_generation, v.layout_order,
                               state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::LoadLayout),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::load_layout(input, h);
      },
      HandBack{JobKind::LoadLayout, v.layout_generation, {}});
}

Result<void, std::string> activate_layout(WindowState& state, const std::string& slot) {
  if (!state.view) return {};
  window::OpenView& v = *state.view;
  // The switch takes its number before start_load_layout takes the next one, so the load counts as
  // the later request. If the switch fails, nothing is loaded and the shown layout stays.
  if (auto ok = jobs::switch_active_slot(*v.layout_order, *v.dataset, slot, next_request(state)); !ok)
    return fail("activate layout: " + ok.error().text());
  start_load_layout(state, slot, true);
  return {};
}

// A null selection stands for no restriction and reports all nodes as shown. Otherwise the set
// bits are counted word by word: words 0b1011 and 0b1 give 3 + 1 = 4 nodes.
void report_filter(WindowState& state, const render::filter::WindowSelection* selection) {
  if (!state.view) return;
  const store::dataset::Dataset& ds = *state.view->dataset;
  std::uint64_t shown = ds.node_count();
  if (selection) {
    shown = 0;
    if (selection->nodes)
      for (const std::uint64_t w : *selection->nodes) shown += static_cast<std::uint64_t>(std::popcount(w));
  }
  std::string text = fmt::format("filter shows {} of {} nodes", shown, ds.node_count());
  if (selection && selection->edges)
    text += fmt::format("; edge selection keeps {} of {} edges", selection->edges->count(), ds.edge_count());
  if (selection && selection->baseline) text += fmt::format("; baseline has {} edges", selection->baseline->count());
  notify(state, std::move(text), false);
}

void start_filter_job(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // Snapshots of what this run applies; saved_view_from_state takes its edge settings from here.
  v.applied_filters = v.filters;
  v.applied_edges = v.edges;
  // Taken even when there turns out to be nothing to evaluate, so the number of an evaluation
  // still running no longer matches the current one.
  v.filter_generation = next_request(state);
  v.filter_failure.reset();
  // A comparison counts by itself, because its baseline has to be evaluated even with no filter or
  // edge setting.
  const bool something = !v.applied_filters.empty() || v.applied_edges.window || v.applied_edges.baseline ||
                         v.applied_edges.types || v.comparison;
  if (!something) {
    // The report of the last restriction would otherwise stand for a view that shows all.
    if (v.filter_result) report_filter(state, nullptr);
    // Cleared only after the report above, which depends on there having been an earlier result.
    v.filter_result.reset();
    v.force_packet = true;
    v.draw_list_dirty = true;
    v.packet.reset();
    return;
  }
  jobs::FilterInput input{v.dataset,           v.applied_filters, v.applied_edges, std::nullopt,
                          v.filter_generation, state.memory};
  // The bits are copied, so the job keeps its baseline even if the comparison is closed while it
  // runs.
  if (v.comparison) {
    window::BitSet b;
    b.words = v.comparison->baseline_words;
    b.len = v.comparison->baseline_bits;
    input.baseline = std::move(b);
  }
  jobs::spawn(
      state.jobs, label_of(JobKind::Filter),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::evaluate_query(input, h);
      },
      HandBack{JobKind::Filter, v.filter_generation, {}});
}

// Styling needs positions, so this does nothing until a layout has arrived.
void start_style_job(WindowState& state) {
  if (!state.view || !state.view->positions) return;
  window::OpenView& v = *state.view;
  v.style_generation = next_request(state);
  v.style_pending = true;
  jobs::StyleInput input{v.positions, v.style_generation, v.style, state.memory};
  // With `top_k` the colouring depends on what is visible. The rectangle goes only into the job's
  // copy of the style, leaving `v.style` without it, and the camera used is remembered beside it.
  if (input.style.color.top_k) {
    input.style.color.view = canvas_world_rect(state);
    v.style_camera = v.camera;
  }
  jobs::spawn(
      state.jobs, label_of(JobKind::Style),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::resolve_style_columns(input, h);
      },
      HandBack{JobKind::Style, v.style_generation, {}});
}

void start_group_edges_job(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  v.meta_edges_generation = next_request(state);
  // Cleared before the size check, so that going down to one group also removes the old counts.
  v.meta_edges.reset();
  if (v.groups.size() < 2) return;
  jobs::MetaNodeEdgesInput input{v.dataset, {}, v.meta_edges_generation};
  // At most the first 64 groups are compared: with 70 groups, the last six are left out.
  for (std::size_t i = 0; i < v.groups.size() && i < 64; ++i) input.members.push_back(v.groups[i].members);
  jobs::spawn(
      state.jobs, label_of(JobKind::MetaNodeEdges),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::group_edge_counts(input, h);
      },
      HandBack{JobKind::MetaNodeEdges, v.meta_edges_generation, {}});
}

// Starts the meta-graph and region jobs when something on screen wants them and their key has
// changed. Each has at most one job in flight; a key that changes meanwhile starts nothing, so
// this must be called again once that job is done.
void start_layer_jobs(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  const bool meta_wanted = v.style.meta_graph || state.panels.communities_shown || state.panels.arrangement_shown;
  const bool regions_wanted = v.style.contours || v.style.composite;
  if (!meta_wanted && !regions_wanted) return;
  // Codes exist only if there is a style result, which is why `style_result` can be dereferenced
  // below without another check.
  auto codes = scene_codes(v.style_result);
  if (!v.positions || !codes) return;
  const std::string grouping = v.style.color.source.to_text();
  if (meta_wanted) {
    // The colouring's generation too: the same source text after a new run of its analysis
    // gives other codes, and the meta-graph must follow them.
    std::string key = fmt::format("{}|{}|{}", v.positions_version, grouping, v.style_result->style_generation);
    if (key != v.meta_graph.key && !v.meta_graph.in_flight) {
      v.meta_graph.in_flight = key;
      jobs::MetaGraphInput input{key, v.dataset, v.positions, codes, state.memory};
      jobs::spawn(
          state.jobs, label_of(JobKind::CommunityMetaGraph),
          v.dataset,
          [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
            return jobs::contract_communities(input, h);
          },
          HandBack{JobKind::CommunityMetaGraph, 0, key});
    }
  }
  // The region grid depends on the camera, so it waits until the interaction is over rather than
  // being computed for views in passing.
  if (regions_wanted && window::Clock::now() >= state.interaction_until) {
    // One cell covers 6 points, within 8 to 400 cells a side. At 2 pixels per point, 1200 px gives
    // 1200 / 2 / 6 = 100 cells, while 60 px gives 5 and is raised to 8.
    const auto dim = [&](float px) {
      const double cells = std::trunc(static_cast<double>(px) / state.pixels_per_point / 6.0);
      return static_cast<std::uint64_t>(std::clamp(cells, 8.0, 400.0));
    };
    const std::uint64_t cols = dim(state.canvas_size[0]), rows = dim(state.canvas_size[1]);
    const auto rect = canvas_world_rect(state);
    // The rectangle enters with six decimals, so camera changes too small to show there reuse the
    // present grid.
    std::string key = fmt::format("{}|{}|{:.6f},{:.6f},{:.6f},{:.6f}|{}x{}", v.positions_version,
                                  v.style_result->style_generation, rect.min_x, rect.min_y, rect.max_x, rect.max_y, cols, rows);
    if (key != v.regions.key && !v.regions.in_flight) {
      v.regions.in_flight = key;
      jobs::RegionsInput input{key, v.positions, v.style_result, codes, rect, cols, rows};
      jobs::spawn(
          state.jobs, label_of(JobKind::CommunityRegions),
          [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
            return jobs::region_grid(input, h);
          },
          HandBack{JobKind::CommunityRegions, 0, key});
    }
  }
}

// Picks the nodes to arrange in a fixed order: the node set, then the focus, then the meta-graph.
// The prefix keeps keys of the three sources apart. For the meta-graph `nodes` stays empty and the
// job works from the contracted data; with none of the three, no job starts.
void start_arrangement_job(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // Node-set serials and focus descriptions start again with each dataset: its opening's
  // number keeps them apart.
  std::string key;
  std::optional<std::vector<std::uint32_t>> nodes;
  if (v.node_set) {
    key = fmt::format("set:{}:{}", v.opened, v.node_set->serial);
    nodes = set_members(*v.node_set->members);
  } else if (v.focus) {
    key = fmt::format("focus:{}:{}", v.opened, v.focus->description);
    nodes = focus_nodes(*v.focus);
  } else if (v.meta_graph.key && v.meta_graph.data) {
    key = "meta:" + *v.meta_graph.key;
  } else {
    return;
  }
  auto& a = state.panels.arrangement;
  // Repeated calls with an unchanged choice cost no new job. While one is in flight, a new choice
  // is not queued and needs a later call.
  if (key == a.key || a.in_flight) return;
  a.in_flight = key;
  jobs::ArrangementInput input{key, v.dataset, std::move(nodes), v.meta_graph.data, scene_codes(v.style_result),
                               v.style_result, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::Arrangement),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::collect_subgraph(input, h);
      },
      HandBack{JobKind::Arrangement, 0, key});
}

void start_profile_job(WindowState& state, std::string field, std::variant<std::uint32_t, jobs::ProfileNode> target) {
  if (!state.view) return;
  state.panels.profile_busy = true;
  state.panels.profile_shown = true;
  jobs::ProfileInput input{std::move(field), target, state.view->dataset, state.view->positions, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::CommunityProfile),
      state.view->dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::community_profile(input, h);
      },
      HandBack{JobKind::CommunityProfile, 0, {}});
}

void start_community_tracking_job(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  auto& p = state.panels;
  // Tracks are computed once and kept. A failure is remembered by generation, so the job is not
  // tried again until `tracks_generation` changes.
  if (p.tracks_busy || p.tracks || p.tracks_failed == p.tracks_generation) return;
  // Tracking needs a stored result named `temporal`; without one, the panel is not marked busy.
  const bool stored = std::any_of(v.result_list.begin(), v.result_list.end(),
                                  [](const analysis::result::Meta& m) { return m.name == "temporal"; });
  if (!stored) return;
  p.tracks_busy = true;
  jobs::TracksInput input{v.dataset, p.tracks_generation, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::CommunitiesOverTime),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::track_communities(input, h);
      },
      HandBack{JobKind::CommunitiesOverTime, p.tracks_generation, {}});
}

void start_find_similar(WindowState& state, std::uint32_t node, std::uint32_t count) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  state.panels.likeness_busy = true;
  const std::string& id = v.dataset->manifest.dataset_id;
  // The index in memory is passed on only if it was built for this dataset; otherwise the job gets
  // null. Node numbers from another dataset's index would mean nothing here.
  jobs::SimilarInput input{id, state.panels.embedding_dataset == id ? state.panels.embedding_index : nullptr,
                           v.dataset, scene_codes(v.style_result), node, count, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::FindSimilar),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::nearest_neighbours(input, h);
      },
      HandBack{JobKind::FindSimilar, 0, {}});
}

void start_suggest_links(WindowState& state, std::uint32_t node, std::uint32_t count) {
  if (!state.view) return;
  // The same flag as in start_find_similar, so the two kinds of request share one busy state.
  state.panels.likeness_busy = true;
  jobs::SuggestInput input{state.view->dataset, node, count, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::SuggestLinks),
      state.view->dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::two_hop_candidates(input, h);
      },
      HandBack{JobKind::SuggestLinks, 0, {}});
}

void start_path_job(WindowState& state, std::uint32_t from, const std::string& target_id) {
  if (!state.view) return;
  const auto& ds = *state.view->dataset;
  // The target arrives as id text and is turned into a node index before any job starts, so an
  // unknown id is reported at once. `from` is already an index.
  auto to = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), target_id);
  if (!to) {
    notify(state, fmt::format("node `{}` not found", target_id), true);
    return;
  }
  jobs::PathInput input{state.view->dataset, from, *to, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::ShortestPath),
      state.view->dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::shortest_path(input, h);
      },
      HandBack{JobKind::ShortestPath, 0, {}});
}

void start_member_matrix(WindowState& state, std::uint32_t code) {
  // The matrix is about one group of the current colouring, so without categories there is nothing
  // to compute and the panel stays as it is.
  if (!state.view || !state.view->style_result || !state.view->style_result->categories) return;
  state.panels.matrix_busy = true;
  state.panels.communities_tab = window::CommunitiesTab::InsideOne;
  jobs::MatrixInput input{state.view->dataset, state.view->style_result->categories, code, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::CommunityMatrix),
      state.view->dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) { return jobs::group_matrix(input, h); },
      HandBack{JobKind::CommunityMatrix, 0, {}});
}

void start_sankey_job(WindowState& state, std::string attribute, std::string key) {
  if (!state.view || !state.view->style_result || !state.view->style_result->categories) return;
  state.panels.flows.in_flight = key;
  // The key is copied here because the hand-back below moves it away.
  jobs::FlowsInput input{std::move(attribute), key, state.view->dataset, state.view->style_result->categories,
                         state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::Sankey),
      state.view->dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::attribute_flows(input, h);
      },
      HandBack{JobKind::Sankey, 0, std::move(key)});
}

// The dataset is part of the key: a chart still computed for the dataset opened before must
// not answer (or, failing, block) the same request on this one.
std::string chart_key(const window::ViewArea& state, const std::vector<jobs::ChartColumn>& columns) {
  const window::OpenView& v = *state.view;
  // Filter generation and node-set serial are part of the key, with 0 for none, so a new filter
  // result or node set leads to a new chart.
  return v.dataset->manifest.dataset_id + "|" +
         charts::request_key(columns, v.filter_result ? v.filter_result->generation : 0,
                             v.node_set ? v.node_set->serial : 0);
}

void start_chart_job(WindowState& state, jobs::ChartKind kind, std::vector<jobs::ChartColumn> columns) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  window::ChartPanel& charts = state.panels.charts;
  // Built before `columns` is moved into the input.
  std::string key = chart_key(state, columns);
  const auto& shown = kind == jobs::ChartKind::Histogram ? charts.histogram : charts.scatter;
  // No job starts if the chart is already shown, on its way or known to have failed. Several keys
  // can be in flight together, so different charts do not wait for each other.
  if ((shown && shown->key == key) || std::ranges::find(charts.in_flight, key) != charts.in_flight.end() ||
      std::ranges::find(charts.failed, key) != charts.failed.end())
    return;
  charts.in_flight.push_back(key);
  jobs::ChartInput input{v.dataset, std::move(columns), v.filter_result,
                         v.node_set ? v.node_set->members : nullptr, key, kind, state.memory};
  jobs::spawn(
      state.jobs, label_of(JobKind::Chart),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::bin_columns(input, h);
      },
      HandBack{JobKind::Chart, 0, key});
}

bool has_embedding_index(const window::ViewArea& state) {
  if (!state.view) return false;
  std::error_code ec;
  // Looks for the index's `meta.json`, not just its folder. With the error code, a lookup that
  // fails counts as no index instead of throwing.
  return std::filesystem::exists(analysis::embedding::index_dir(*state.view->dataset, "fastrp") / "meta.json", ec);
}

}  // namespace zorva::workbench::state
