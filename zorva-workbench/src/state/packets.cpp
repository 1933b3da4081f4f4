/*
 * Decides when the open view needs a new render packet, builds the request for it and takes the
 * answer into the view. request_packet compares the current settings and camera with the held
 * packet and sends a job; accept_packet drops answers made for another layout, style or filter,
 * stores the rest and marks what must be uploaded; install_packet later hands the marked parts to
 * the canvas. The dirty flags, recorded inputs and packet region in the OpenView are the state
 * these steps share. picture_packet builds one at once for a given camera and leaves the view
 * unchanged.
 */
#include "zorva/workbench/state/packets.h"

#include <algorithm>
#include <cmath>

#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/kernels/graph_reads.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

constexpr std::uint64_t kHighlightEdges = 2000;
constexpr std::size_t kOverlayHits = 500;
constexpr std::size_t kOverlaySetNodes = 200000;

// A world rectangle of half extents `half` around `c`, in the packet region's floats.
bool holds(const geometry::Rect& reg, std::array<double, 2> c, std::array<float, 2> half) {
  // Touching the border counts as inside: centre 10 with half extent 5 spans 5 to 15, which a
  // region from 5 to 15 holds and one from 6 to 20 does not.
  const float x0 = static_cast<float>(c[0]) - half[0], x1 = static_cast<float>(c[0]) + half[0];
  const float y0 = static_cast<float>(c[1]) - half[1], y1 = static_cast<float>(c[1]) + half[1];
  return x0 >= reg.min_x && x1 <= reg.max_x && y0 >= reg.min_y && y1 <= reg.max_y;
}

// The settings whose change makes a held packet out of date. request_packet compares this with the
// inputs of the last request, so a new setting that alters a packet must be added here or the old
// packet stays on screen.
window::OpenView::PacketInputs packet_inputs(const window::ViewArea& state) {
  const window::OpenView& v = *state.view;
  window::OpenView::PacketInputs in;
  in.show_edges = v.style.show_edges;
  in.label_count = v.style.show_labels ? 400 : 0;
  in.node_px = v.style.base_node_px * state.pixels_per_point;
  in.hide_px = 24.0f * state.pixels_per_point;
  // Generation 0 stands for no style here and for no filter on the next line; accept_packet uses
  // the same 0 for the filter.
  in.style_generation = v.style_result ? v.style_result->style_generation : 0;
  in.selection_generation = v.filter_result ? v.filter_result->generation : 0;
  // Compared by address: another degree table counts as a change, whatever it holds.
  in.label_key = v.node_degrees.get();
  return in;
}

}  // namespace

// Needs an open view. picture_packet starts from this job too and overwrites the camera, size and
// label fields, so a field added here reaches exported pictures as well.
jobs::PacketJob packet_job(const window::ViewArea& state) {
  const window::OpenView& v = *state.view;
  jobs::PacketJob job;
  job.positions = v.positions;
  job.scene = v.style_result;
  auto& r = job.request;
  // Centred where the window's centre is drawn: the packet's margins reach under the panels.
  r.center = drawn_centre(state);
  r.zoom = v.camera.zoom;
  // Wide enough to hold the part no panel covers, which lies `visible_offset` off that
  // centre: a packet that missed it would be asked for again on every frame.
  r.viewport = {state.visible_size[0] + 2.0f * std::abs(state.visible_offset[0]),
                state.visible_size[1] + 2.0f * std::abs(state.visible_offset[1])};
  r.node_budget = r.edge_budget = r.agg_budget = 1'000'000;
  r.px_length_factor = 60.0;
  r.crowd_scale = 1.0f;
  if (v.filter_result) r.selection = *v.filter_result;
  const window::OpenView::PacketInputs in = packet_inputs(state);
  r.label_key = v.node_degrees;
  r.label_count = in.label_count;
  r.node_px = in.node_px;
  r.hide_px = in.hide_px;
  // The kind and depth of the packet on screen go along with the request; without a packet they
  // are None and 0.
  r.prev_edge_kind = v.packet ? v.packet->edge_kind : render::scene::EdgeKind::None;
  r.prev_agg_depth = v.packet ? v.packet->agg_depth : 0;
  r.show_edges = v.style.show_edges;
  return job;
}

void request_packet(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // Positions and style arrive separately. Until both belong to the same layout, a packet would
  // mix the two.
  if (!v.positions || !v.style_result || v.style_result->layout_key != v.positions->layout_key) return;
  // A camera that overflowed shows nothing; asking would only repeat for ever.
  if (!(v.camera.zoom > 0.0) || !std::isfinite(v.camera.zoom) || !std::isfinite(v.camera.center[0]) ||
      !std::isfinite(v.camera.center[1]))
    return;
  // Whatever changed what a packet holds (edges or labels switched, node size, the style or
  // the filter) is seen here, however the change was made.
  const window::OpenView::PacketInputs inputs = packet_inputs(state);
  if (v.packet && !v.force_packet && v.packet_inputs == inputs) {
    // Half the uncovered size, turned into world units by the zoom: 800 wide at zoom 2 gives 200
    // on either side of the centre.
    const std::array<float, 2> half{static_cast<float>(static_cast<double>(state.visible_size[0]) * 0.5 / v.camera.zoom),
                                    static_cast<float>(static_cast<double>(state.visible_size[1]) * 0.5 / v.camera.zoom)};
    // Both the rectangle around the drawn centre and the part no panel covers, which lies
    // `visible_offset` away from it, stay inside the packet.
    const bool inside =
        holds(v.packet_region, drawn_centre(state), half) && holds(v.packet_region, v.camera.center, half);
    // A held packet serves a range of zooms around its own: one made at zoom 2 is kept from 1.5 to
    // 2.7.
    const double ratio = v.camera.zoom / v.packet_zoom;
    if (inside && ratio >= 0.75 && ratio <= 1.35) return;
  }
  // The inputs are recorded when asked for, not when the packet arrives. While the job runs, a
  // call with the same settings and a camera still inside the old packet sends nothing more.
  v.force_packet = false;
  v.packet_inputs = inputs;
  // Counted before sending, so the count already covers the job when the receiver can take it; a
  // failed send takes it back.
  state.packets_in_flight->fetch_add(1);
  if (!state.packet_tx.send(packet_job(state))) state.packets_in_flight->fetch_sub(1);
}

// Builds in the calling thread, without the packet queue. A refusal of the build is turned into
// the dataset error that jobs report.
DatasetResult<render::scene::Packet> picture_build(const window::OpenView& v, const render::scene::PacketRequest& r,
                                                   const budget::SharedBudget& memory) {
  auto still = render::scene::build_still(*v.positions, *v.style_result, r,
                                          budget::MemoryBudget::given_or_available(memory));
  if (!still) return fail(jobs::job_refusal(std::move(still.error())));
  return std::move(still->packet);
}

// A null packet is a success that means there is nothing to draw: no view, no positions or style,
// or the two belong to different layouts. An error means that the build itself failed.
DatasetResult<std::shared_ptr<const render::scene::Packet>> picture_packet(const window::ViewArea& state,
                                                                           std::array<double, 2> center, double zoom,
                                                                           std::array<float, 2> size,
                                                                           float pixel_factor,
                                                                           const budget::SharedBudget& memory) {
  if (!state.view) return nullptr;
  const window::OpenView& v = *state.view;
  if (!v.positions || !v.style_result || v.style_result->layout_key != v.positions->layout_key) return nullptr;
  jobs::PacketJob job = packet_job(state);
  auto& r = job.request;
  // The caller's camera, size and pixel factor replace those of the window; the filter, the
  // budgets and the edge switch stay as packet_job set them.
  r.center = center;
  r.zoom = zoom;
  r.viewport = size;
  r.label_key = nullptr;
  r.label_count = 0;
  r.node_px = v.style.base_node_px * pixel_factor;
  r.hide_px = 24.0f * pixel_factor;
  auto packet = picture_build(v, r, memory);
  if (!packet) return fail(std::move(packet.error()));
  return std::make_shared<const render::scene::Packet>(std::move(*packet));
}

void start_aggregate_edges(WindowState& state, std::uint8_t depth) {
  if (!state.view || !state.view->positions) return;
  const window::OpenView& v = *state.view;
  std::optional<render::filter::WindowSelection> sel;
  if (v.filter_result) sel = *v.filter_result;
  // Asks first whether this depth and selection still need computing; when the answer is no, no
  // job is started.
  if (!render::scene::request_aggregated_edges(*v.positions, depth, sel)) return;
  jobs::AggregateEdgesInput input{v.positions, v.filter_result, depth, state.memory};
  jobs::spawn(
      state.jobs, std::string(jobs::fixed_label(jobs::JobKind::AggregateEdges)),
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
        auto r = jobs::aggregate_edges(input, h);
        // Release the claim, so that a later request asks again; a refusal keeps it, or every
        // packet would ask and say it again (new positions or a new selection ask anew).
        if (!r && r.error().kind() != DatasetError::Kind::Admission) {
          // The cache is shared with whoever asks for edges, so its pending set is changed under
          // its lock. The key is the depth and the filter's generation: depth 3 without a filter
          // is {3, 0}.
          auto& cache = *input.positions->cache;
          std::lock_guard lock(cache.pending_lock);
          cache.pending.erase({input.depth, input.selection ? input.selection->generation : 0});
        }
        return r;
      },
      jobs::HandBack{jobs::JobKind::AggregateEdges, depth, {}});
}

// A packet can arrive after the layout, style or filter has changed. Its keys are compared with
// the view's present ones and a mismatch is dropped without a message, leaving the packet on
// screen.
void accept_packet(WindowState& state, std::shared_ptr<const render::scene::Packet> packet) {
  if (!state.view || !packet) return;
  window::OpenView& v = *state.view;
  if (!v.positions || packet->layout_key != v.positions->layout_key) return;
  if (!v.style_result || v.style_result->style_generation != packet->style_generation) return;
  const std::uint64_t filter = v.filter_result ? v.filter_result->generation : 0;
  if (packet->selection_generation != filter) return;
  // Read before the packet is moved into the view below.
  if (packet->stats.agg_edges_pending) start_aggregate_edges(state, packet->stats.agg_depth_wanted);
  v.packet_region = packet->region;
  v.packet_zoom = packet->zoom;
  v.packet = std::move(packet);
  v.packet_dirty = true;
  // With a node set open, build_overlay takes its members from the packet's nodes, so a new packet
  // can change the overlay.
  if (v.node_set) v.overlay_dirty = true;
  // Comes last because request_labels reads the node ids of the packet just stored.
  request_labels(state);
}

// The nodes the filter shows, in ascending order; without a filter generation to consult, room is
// reserved for all of them.
std::vector<std::uint32_t> draw_list(const WindowState& state) {
  const window::OpenView& v = *state.view;
  const std::uint64_t n = v.dataset->node_count();
  std::vector<std::uint32_t> out;
  out.reserve(v.filter_result ? v.filter_result->selected : n);
  for (std::uint32_t i = 0; i < n; ++i)
    if (shown_by_filter(v.filter_result, i)) out.push_back(i);
  return out;
}

// Gathers three lists: highlighted nodes, highlighted edges and selected nodes. A focus takes the
// place of the selection for the first two, while the selected nodes come from the selection,
// search hits or node set in either case.
Overlay build_overlay(const WindowState& state) {
  const window::OpenView& v = *state.view;
  const auto& ds = *v.dataset;
  Overlay o;
  if (v.focus) {
    for (const auto& [node, value] : v.focus->entries) o.nodes.push_back(node);
    o.edges = kernels::edge_endpoints(ds, v.focus->edges);
  } else if (v.selection) {
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection)) {
      const auto edges = kernels::node_edges(ds, n->node, kHighlightEdges, kHighlightEdges);
      o.edges = kernels::edge_endpoints(ds, edges);
      // Adds the end that is not the selected node: for node 5, the edge 5-7 adds 7. A loop from 5
      // to 5 adds 5 itself.
      for (const auto& [s, t] : o.edges) o.nodes.push_back(s == n->node ? t : s);
    } else if (const auto* e = std::get_if<window::selection::Edge>(&*v.selection)) {
      const std::uint32_t edge = e->edge;
      o.edges = kernels::edge_endpoints(ds, std::span(&edge, 1));
      o.nodes = {o.edges[0].first, o.edges[0].second};
    }
  }
  if (v.selection) {
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection)) {
      o.selected.push_back(n->node);
    } else if (const auto* e = std::get_if<window::selection::Edge>(&*v.selection)) {
      const std::uint32_t edge = e->edge;
      const auto ends = kernels::edge_endpoints(ds, std::span(&edge, 1));
      if (!ends.empty()) o.selected.insert(o.selected.end(), {ends[0].first, ends[0].second});
    }
  }
  for (std::size_t i = 0; i < v.search_hits.size() && i < kOverlayHits; ++i) o.selected.push_back(v.search_hits[i]);
  // A node set is marked just when there are no search hits, and just for nodes in the packet.
  if (v.search_hits.empty() && v.node_set && v.packet) {
    std::size_t taken = 0;
    for (const std::uint32_t node : v.packet->node_ids) {
      if (taken >= kOverlaySetNodes) break;
      // The length test comes first, so that a node beyond the set's bits counts as not a member.
      if (node < v.node_set->members->len && v.node_set->members->test(node)) {
        o.selected.push_back(node);
        ++taken;
      }
    }
  }
  return o;
}

// Uploads what changed. A flag is cleared once its part is handed over; when the data is not there
// yet, the flag stays set and a later call does it.
void install_packet(WindowState& state, CanvasUploads& canvas) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  const auto& ds = *v.dataset;
  if (v.positions_dirty && v.positions) {
    canvas.positions(*v.positions->positions, v.positions->layout_key);
    // Inverse out-degrees are per node, so they are rebuilt for the whole dataset along with the
    // positions.
    std::vector<float> inv(ds.node_count());
    kernels::inverse_out_degrees(ds, 0, ds.node_count(), inv);
    canvas.inverse_out_degrees(inv);
    v.positions_dirty = false;
  }
  if (v.colors_dirty && v.style_result) {
    canvas.colors(*v.style_result);
    v.colors_dirty = false;
  }
  if (v.draw_list_dirty && v.style_result) {
    canvas.draw_list(draw_list(state));
    v.draw_list_dirty = false;
  }
  if (v.packet_dirty && v.packet) {
    // The packet goes with the dataset's source and target columns.
    canvas.packet(*v.packet, ds.src.values(), ds.dst.values());
    v.packet_dirty = false;
  }
  if (v.overlay_dirty) {
    const Overlay o = build_overlay(state);
    canvas.overlay(o.nodes, o.edges, o.selected);
    v.overlay_dirty = false;
  }
}

}  // namespace zorva::workbench::state
