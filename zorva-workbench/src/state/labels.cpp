#include "zorva/workbench/state/labels.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

constexpr std::size_t kMaxRequest = 4000;
constexpr std::size_t kFocusNodes = 200;
constexpr std::size_t kSearchHits = 200;
constexpr std::size_t kMarkNodes = 1000;

}  // namespace

geometry::Rect visible_world_rect(const window::ViewArea& state) {
  // The centre of the part no panel covers shows the camera's centre.
  return render::camera::world_rect(state.view->camera, {state.visible_size[0], state.visible_size[1]});
}

void request_labels(WindowState& state) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  const auto rect = visible_world_rect(state);
  if (!v.style.label_field) return;
  const auto& fields = v.dataset->node_props.fields;
  const auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == *v.style.label_field; });
  if (field == fields.end()) return;

  std::vector<std::uint32_t> list;
  if (v.packet) list.insert(list.end(), v.packet->node_ids.begin(), v.packet->node_ids.end());
  if (v.selection)
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection)) list.push_back(n->node);
  if (v.focus)
    for (std::size_t i = 0; i < v.focus->entries.size() && i < kFocusNodes; ++i) list.push_back(v.focus->entries[i].first);
  for (std::size_t i = 0; i < v.search_hits.size() && i < kSearchHits; ++i) list.push_back(v.search_hits[i]);
  const render::scene::Scene* scene = v.style_result.get();
  if (scene && v.positions && scene->marked_nodes && scene->mark_bytes &&
      std::any_of(scene->marks.begin(), scene->marks.end(), [](const auto& m) { return m.labels; })) {
    const auto& pos = *v.positions->positions;
    std::size_t taken = 0;
    for (const std::uint32_t node : *scene->marked_nodes) {
      if (taken >= kMarkNodes) break;
      const std::uint8_t k = node < scene->mark_bytes->size() ? (*scene->mark_bytes)[node] : 0;
      if (k == 0 || k > scene->marks.size() || !scene->marks[k - 1].labels) continue;
      if (!shown_by_filter(v.filter_result, node)) continue;
      const auto& p = pos[node];
      if (!rect.contains(p)) continue;
      list.push_back(node);
      ++taken;
    }
  }
  // The selection or a search hit is often in the packet too: each node is asked once, in
  // its first place, as a node taken is pending from then on. Every packet comes through
  // here with all its nodes, most of which have their labels already: those cost a lookup
  // each and nothing more.
  std::vector<std::uint32_t> asked;
  for (const std::uint32_t n : list) {
    if (asked.size() == kMaxRequest) break;
    if (v.label_cache.count(n) || !v.labels_pending.insert(n).second) continue;
    asked.push_back(n);
  }
  if (asked.empty()) return;
  jobs::LabelRequest request{state.job_tx, std::move(asked), v.dataset, static_cast<std::size_t>(field - fields.begin())};
  // One reader serves the newest request; the nodes it passes over come back unread.
  state.labels_in_flight->fetch_add(1);
  if (!state.label_tx.send(std::move(request))) state.labels_in_flight->fetch_sub(1);
}

}  // namespace zorva::workbench::state
