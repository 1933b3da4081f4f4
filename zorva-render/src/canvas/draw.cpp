// Frame drawing: the frame's uniform records, up to three accumulation passes into
// half-float targets (edge density, crossing mask, group density) and the canvas pass
// that composites them and draws arrows, nodes, marks, the focus overlay and halos.
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "canvas/renderer_impl.h"

namespace zorva::render::renderer {
namespace {

DatasetError gpu_failure(std::string_view what, const platform::Error& e) {
  DatasetError err = gpu::context::gpu_error(e);
  return DatasetError::other(fmt::format("canvas renderer: {}: {}", what, err.text()));
}

DatasetResult<void> write_globals(const Renderer::Impl& r, const platform::Buffer& b, const G& g) {
  auto w = r.ctx.queue.write_buffer(b, 0, std::as_bytes(std::span<const G>(&g, 1)));
  if (!w) return fail(gpu_failure(b.label(), w.error()));
  return {};
}

DatasetResult<AccumTargets> make_targets(const Renderer::Impl& r, std::uint32_t w, std::uint32_t h, TargetSet which) {
  AccumTargets t;
  t.width = w;
  t.height = h;
  const std::uint32_t use = platform::texture_usage::TextureBinding | platform::texture_usage::RenderAttachment |
                            platform::texture_usage::CopyDst;
  const char* name = which == TargetSet::Edge ? "edge-density" : "group-density";
  auto density = r.ctx.device.create_texture({name, w, h, platform::TextureFormat::Rgba16Float, use});
  if (!density) return fail(gpu_failure(name, density.error()));
  t.density = *density;
  t.density_view = t.density.create_view();
  if (which == TargetSet::Edge) {
    auto mask = r.ctx.device.create_texture({"crossing-mask", w, h, platform::TextureFormat::Rgba16Float, use});
    if (!mask) return fail(gpu_failure("crossing-mask", mask.error()));
    t.mask = *mask;
    t.mask_view = t.mask.create_view();
  }
  const platform::BindingResource e[] = {t.density_view, which == TargetSet::Edge ? t.mask_view : t.density_view};
  auto g = r.ctx.device.create_bind_group("render-g2", r.g2_layout, e);
  if (!g) return fail(gpu_failure("render-g2", g.error()));
  t.group = *g;
  return t;
}

// What a host fill reads besides the target's size: the host copies (by generation), and
// each layer it draws with that layer's uniform record, byte for byte.
struct FillPart {
  const void* layer;
  const G* g;
};
std::vector<std::byte> fill_key(const Renderer::Impl& r, std::span<const FillPart> parts,
                                const std::optional<raster::Part>& clip) {
  std::vector<std::byte> key;
  auto add = [&key](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    key.insert(key.end(), b, b + n);
  };
  add(&r.host_generation, sizeof r.host_generation);
  const std::array<std::uint32_t, 5> written =
      clip ? std::array<std::uint32_t, 5>{1, clip->x0, clip->y0, clip->x1, clip->y1} : std::array<std::uint32_t, 5>{};
  add(written.data(), sizeof written);
  for (const FillPart& part : parts) {
    add(&part.layer, sizeof part.layer);
    add(part.g, sizeof(G));
  }
  return key;
}

// Adds a target set's host fill to `fills`, which the frame runs before it records the
// upload (copy_drawn) and submits (the edge and group fills side by side). The set keeps
// one upload buffer; the frame waits for the work already submitted (one frame in
// flight), so an earlier frame's copy from it has finished before it is written again. A
// frame whose fill would read what the last one read (`key`) copies the last fill again:
// redrawing an unchanged view (a hover, a selection) costs the copy, not the fill.
template <class Fill>
DatasetResult<void> fill_density(const Renderer::Impl& r, AccumTargets& set, std::vector<std::byte> key,
                                 const std::optional<raster::Part>& clip, std::vector<std::function<void()>>& fills,
                                 Fill fill) {
  const platform::Texture& t = set.density;
  const std::uint32_t w = t.width(), h = t.height();
  const std::uint64_t pitch = raster::upload_pitch(w);
  const bool again = set.upload && !set.filled_for.empty() && set.filled_for == key;
  if (!set.upload) {
    auto staging = r.ctx.device.create_buffer(t.label() + "-upload", pitch * h,
                                              platform::usage::MapWrite | platform::usage::CopySrc);
    if (!staging) return fail(gpu_failure(t.label(), staging.error()));
    set.upload = *staging;
  } else if (again) {
    // Read only: the copies already submitted may still be reading it.
  } else if (auto waited = r.ctx.queue.wait(); !waited) {
    return fail(gpu_failure(t.label(), waited.error()));
  }
  if (!again) {
    auto bytes = set.upload.map_write();
    if (!bytes) return fail(gpu_failure(t.label(), bytes.error()));
    const std::span<std::uint16_t> halves(reinterpret_cast<std::uint16_t*>(bytes->data()), bytes->size() / 2);
    set.filled_for.clear();
    const raster::Target target{w, h, static_cast<std::size_t>(pitch / 2), halves, clip};
    fills.push_back([&set, key = std::move(key), fill = std::move(fill), target]() mutable {
      fill(target);
      set.drawn = drawn_extent(target);
      set.filled_for = std::move(key);
    });
  }
  return {};
}

// Records the copy of a filled density into its texture: only the rectangle with ink,
// which is all its composite reads.
void copy_drawn(platform::CommandEncoder& enc, const AccumTargets& set) {
  const std::array<std::uint32_t, 4>& e = set.drawn;
  if (e[2] <= e[0] || e[3] <= e[1]) return;
  const std::uint64_t pitch = raster::upload_pitch(set.density.width());
  const std::uint64_t at = std::uint64_t{e[1]} * pitch + std::uint64_t{e[0]} * 8;
  enc.copy_buffer_to_texture({set.upload, at, static_cast<std::uint32_t>(pitch), e[3] - e[1]}, set.density, e[0], e[1],
                             e[2] - e[0], e[3] - e[1]);
}

platform::RenderPass accum_pass(platform::CommandEncoder& enc, const char* label, const platform::TextureView& view,
                                const std::optional<raster::Part>& clip) {
  platform::RenderPassDesc d;
  d.label = label;
  d.color_attachments.push_back({view, platform::LoadOp::Clear, platform::StoreOp::Store, {0, 0, 0, 0}});
  platform::RenderPass pass = enc.begin_render_pass(d);
  if (clip) pass.set_scissor_rect(clip->x0, clip->y0, clip->x1 - clip->x0, clip->y1 - clip->y0);
  return pass;
}

// Quads of records read as vertex attributes: one instance each.
void draw_instanced_quads(platform::RenderPass& pass, std::uint32_t instances) { pass.draw(6, instances); }

// Quads of records the vertex stage reads from a list by vertex index, all in one draw.
// False when the list is too long for one draw's vertex indices.
bool draw_listed_quads(platform::RenderPass& pass, std::uint32_t count) {
  if (count > 0x7FFFFFFFu / 6) return false;
  pass.draw(6 * count);
  return true;
}

// Whether every node drawn with `p` fits in a point: its quad's side is its diameter
// plus 2, and no diameter exceeds the largest of the sizes times the largest mark multiplier.
bool fits_points(const Renderer::Impl& r, const DrawParams& p) {
  const bool finite = std::isfinite(p.node_px) && std::isfinite(p.size_min) && std::isfinite(p.size_max);
  const float side = std::max({p.node_px, std::abs(p.size_min), std::abs(p.size_max)}) * r.mark_scale + 2.0f;
  return finite && p.node_px >= 0.0f && side <= r.max_point_size;  // false for a NaN side too
}

DatasetError too_many(std::string_view what, std::uint32_t count) {
  return DatasetError::other(fmt::format("canvas renderer: {}: {} quads are more than one draw can index", what, count));
}

}  // namespace

bool nodes_as_points(const Renderer::Impl& r, const DrawParams& main, const DrawParams& overlay) {
  return r.max_point_size > 0.0f && fits_points(r, main) && fits_points(r, overlay);
}

// A row of the written part is read from either end up to its first texel of ink.
std::array<std::uint32_t, 4> drawn_extent(const raster::Target& t) {
  const raster::Part part = t.written();
  std::vector<std::uint32_t> lo(t.height, t.width), hi(t.height, 0);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(part.y0, part.y1, 16), [&](const auto& rows) {
    for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
      const std::uint16_t* row = t.halves.data() + y * t.row_halves;
      auto inked = [row](std::uint32_t x) { return (row[4 * x + 3] & 0x7FFFu) != 0; };
      std::uint32_t a = part.x0, b = part.x1;
      while (a < b && !inked(a)) ++a;
      while (b > a && !inked(b - 1)) --b;
      if (a < b) lo[y] = a, hi[y] = b;
    }
  });
  std::array<std::uint32_t, 4> e{t.width, t.height, 0, 0};
  for (std::uint32_t y = part.y0; y < part.y1; ++y)
    if (lo[y] < hi[y]) e = {std::min(e[0], lo[y]), std::min(e[1], y), std::max(e[2], hi[y]), y + 1};
  if (e[2] == 0) e = {0, 0, 0, 0};
  return e;
}

std::vector<LayerDraw> edge_draw_list(const Renderer::Impl& r, float t) {
  std::vector<LayerDraw> out;
  auto listed = [](const EdgeLayer& l) { return (l.edge_count > 0 || l.agg_count > 0) && l.group.has_value(); };
  if (listed(r.current)) out.push_back({&r.current, &*r.g0_main});
  if (t < 1.0f && listed(r.previous)) out.push_back({&r.previous, &*r.g0_prev});
  return out;
}

DatasetResult<LockedTargets> targets(const Renderer::Impl& r, std::uint32_t width, std::uint32_t height,
                                     TargetSet which) {
  LockedTargets out;
  std::mutex& mu = which == TargetSet::Edge ? r.edge_targets_mu : r.group_targets_mu;
  AccumTargets& set = which == TargetSet::Edge ? r.edge_targets : r.group_targets;
  out.lock = std::unique_lock(mu);
  if (!set.group || set.width != width || set.height != height) {
    auto made = make_targets(r, width, height, which);
    if (!made) return fail(made.error());
    set = std::move(*made);
  }
  out.targets = &set;
  return out;
}

namespace {

// What the steps of one draw share. The host fills keep pointers into it (the layers' globals,
// the fill lambdas' captures), so it stays where draw made it.
struct Frame {
  const Renderer::Impl& r;
  Viewport viewport;
  std::uint32_t w = 1, h = 1;
  // The part drawn, within the viewport: everything is found with the whole viewport's
  // camera and transform and only cut to the part, so a pixel comes out as in the whole.
  std::optional<raster::Part> clip;
  raster::Part whole;
  float t = 1.0f;
  G g_main, g_prev, g_over;
  std::vector<LayerDraw> layers;
  LockedTargets edge_set, group_set;
  bool grouped = false;
  std::vector<host::Layer> host_layers;
  std::vector<std::function<void()>> fills;

  Frame(const Renderer::Impl& impl, Viewport v, std::optional<Viewport> clip_rect) : r(impl), viewport(v) {
    w = viewport.width = std::max<std::uint32_t>(viewport.width, 1);
    h = viewport.height = std::max<std::uint32_t>(viewport.height, 1);
    if (clip_rect) {
      const std::uint32_t x0 = std::min(clip_rect->x, w), y0 = std::min(clip_rect->y, h);
      clip = raster::Part{x0, y0, x0 + std::min(clip_rect->width, w - x0), y0 + std::min(clip_rect->height, h - y0)};
    }
    whole = clip.value_or(raster::Part{0, 0, w, h});
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

DatasetResult<void> write_frame_globals(Frame& f, const Camera& camera, const DrawParams& main,
                                        const DrawParams& overlay) {
  const Renderer::Impl& r = f.r;
  f.t = crossfade_factor(r.crossfade_start, r.clock());
  const float cref = cover_ref(r.group_sample, main.node_px, camera.zoom);
  f.g_main = globals(main, camera, f.viewport, r.glow, cref, f.t);
  f.g_prev = f.g_main;
  f.g_prev.edge_weight = 1.0f - f.t;
  f.g_over = globals(overlay, camera, f.viewport, r.glow, cref, 1.0f);
  if (auto e = write_globals(r, r.globals, f.g_main); !e) return fail(e.error());
  if (auto e = write_globals(r, r.globals_prev, f.g_prev); !e) return fail(e.error());
  if (auto e = write_globals(r, r.globals_overlay, f.g_over); !e) return fail(e.error());
  return {};
}

// The edge density of the current and the fading layer, and the crossing mask.
DatasetResult<void> draw_edge_density(Frame& f, platform::CommandEncoder& enc, const DrawParams& main) {
  const Renderer::Impl& r = f.r;
  f.layers = edge_draw_list(r, f.t);
  if (f.layers.empty()) return {};
  auto got = targets(r, f.w, f.h, TargetSet::Edge);
  if (!got) return fail(got.error());
  f.edge_set = std::move(*got);
  AccumTargets& set = *f.edge_set.targets;
  if (r.host_accumulation) {
    std::vector<FillPart> parts;
    for (const LayerDraw& l : f.layers) {
      f.host_layers.push_back({l.layer == &r.current ? &f.g_main : &f.g_prev,
                               std::span(l.layer->host_edges).first(l.layer->edge_count),
                               std::span(l.layer->host_aggs).first(l.layer->agg_count)});
      parts.push_back({l.layer, f.host_layers.back().g});
    }
    auto up = fill_density(r, set, fill_key(r, parts, f.clip), f.clip, f.fills, [&f, &set](const raster::Target& t) {
      host::edge_density(f.r.host_columns, f.host_layers, t, set.scratch);
    });
    if (!up) return fail(up.error());
  } else {
    set.drawn = {f.whole.x0, f.whole.y0, f.whole.x1, f.whole.y1};
    platform::RenderPass pass = accum_pass(enc, "edge-density", set.density_view, f.clip);
    for (const LayerDraw& l : f.layers) {
      pass.set_bind_group(0, *l.g0);
      pass.set_bind_group(1, *l.layer->group);
      if (l.layer->agg_count > 0) {
        pass.set_pipeline(r.pipe(Pipe::Aggregate));
        pass.set_vertex_buffer(0, l.layer->aggs.buffer);
        draw_instanced_quads(pass, l.layer->agg_count);
      }
      if (l.layer->edge_count > 0) {
        pass.set_pipeline(r.pipe(Pipe::EdgeAcc));
        if (!draw_listed_quads(pass, l.layer->edge_count)) return fail(too_many("edge-density", l.layer->edge_count));
      }
    }
    pass.end();
  }
  platform::RenderPass mask = accum_pass(enc, "crossing-mask", set.mask_view, f.clip);
  if (r.g1_overlay && main.cross_dim > 0.0f && r.overlay_edges > 0) {
    mask.set_pipeline(r.pipe(Pipe::Mask));
    mask.set_bind_group(0, *r.g0_overlay);
    mask.set_bind_group(1, *r.g1_overlay);
    if (!draw_listed_quads(mask, r.overlay_edges)) return fail(too_many("crossing-mask", r.overlay_edges));
  }
  mask.end();
  return {};
}

DatasetResult<void> draw_group_density(Frame& f, platform::CommandEncoder& enc) {
  const Renderer::Impl& r = f.r;
  f.grouped = r.group_count > 0 && r.g1_packet.has_value();
  if (!f.grouped) return {};
  auto got = targets(r, f.w, f.h, TargetSet::Group);
  if (!got) return fail(got.error());
  f.group_set = std::move(*got);
  AccumTargets& set = *f.group_set.targets;
  if (r.host_accumulation) {
    const FillPart part{&r.host_groups, &f.g_main};
    auto up = fill_density(r, set, fill_key(r, std::span(&part, 1), f.clip), f.clip, f.fills,
                           [&f, &set](const raster::Target& t) {
                             host::group_density(f.g_main, std::span(f.r.host_groups).first(f.r.group_count), t,
                                                 set.scratch);
                           });
    if (!up) return fail(up.error());
  } else {
    set.drawn = {f.whole.x0, f.whole.y0, f.whole.x1, f.whole.y1};
    platform::RenderPass pass = accum_pass(enc, "group-density", set.density_view, f.clip);
    pass.set_pipeline(r.pipe(Pipe::Group));
    pass.set_bind_group(0, *r.g0_main);
    pass.set_bind_group(1, *r.g1_packet);
    pass.set_vertex_buffer(0, r.groups.buffer);
    draw_instanced_quads(pass, r.group_count);
    pass.end();
  }
  return {};
}

// The host fills, both at once: each alone leaves cores idle at its end.
void finish_host_fills(Frame& f, platform::CommandEncoder& enc) {
  if (f.fills.size() == 2) tbb::parallel_invoke(f.fills[0], f.fills[1]);
  else if (f.fills.size() == 1) f.fills[0]();
  if (f.r.host_accumulation) {
    if (!f.layers.empty()) copy_drawn(enc, *f.edge_set.targets);
    if (f.grouped) copy_drawn(enc, *f.group_set.targets);
  }
}

// A list of records one draw reads: the packet's own, or the part of it a software adapter
// found the viewport can show.
struct Listed {
  const platform::BindGroup* group = nullptr;
  std::uint32_t count = 0;
};

// What the canvas pass draws of the packet's nodes and arrowheads, and the lists it holds
// while the frame in flight may still read them.
struct ShownLists {
  Listed nodes, arrows;
  std::unique_lock<std::mutex> lock;
  std::optional<platform::BindGroup> node_group, arrow_group;
};

DatasetResult<void> list_shown(const Frame& f, const DrawParams& main, ShownLists& s) {
  const Renderer::Impl& r = f.r;
  if (r.g1_packet) s.nodes = {&*r.g1_packet, r.node_count};
  if (r.g1_packet && r.host_accumulation && r.node_count > 0 && r.host_node_ids.size() == r.node_count) {
    const std::vector<std::uint32_t> shown = host::shown_nodes(r.host_columns, f.g_main, r.host_node_ids, f.clip);
    if (shown.size() < r.node_count) {
      // The frame in flight may still read the list: the write is queued behind it.
      s.lock = std::unique_lock(r.shown_mu);
      if (auto wr = write_buffer(r.shown_nodes, r.ctx, std::as_bytes(std::span(shown))); !wr) return fail(wr.error());
      auto g = list_group(r, r.shown_nodes, r.current.edge_ends);
      if (!g) return fail(g.error());
      s.node_group = std::move(*g);
      s.nodes = {&*s.node_group, static_cast<std::uint32_t>(shown.size())};
    }
  }
  // Arrowheads of the packet's edges likewise: most of a dense view's edges are too short
  // for one or end beside the viewport.
  if (r.g1_packet && main.arrows) s.arrows = {&*r.g1_packet, r.current.edge_count};
  if (s.arrows.count > 0 && r.host_accumulation && r.current.host_edges.size() >= r.current.edge_count) {
    const auto shown =
        host::shown_arrows(r.host_columns, f.g_main, std::span(r.current.host_edges).first(r.current.edge_count), f.clip);
    if (shown.size() < s.arrows.count) {
      if (!s.lock) s.lock = std::unique_lock(r.shown_mu);
      s.arrows.count = static_cast<std::uint32_t>(shown.size());
      if (!shown.empty()) {
        if (auto wr = write_buffer(r.shown_arrows, r.ctx, std::as_bytes(std::span(shown))); !wr)
          return fail(wr.error());
        auto g = list_group(r, r.node_ids, r.shown_arrows);
        if (!g) return fail(g.error());
        s.arrow_group = std::move(*g);
        s.arrows.group = &*s.arrow_group;
      }
    }
  }
  return {};
}

// The canvas. Software adapters draw the packet's nodes that the viewport can show.
DatasetResult<void> draw_canvas(const Frame& f, platform::CommandEncoder& enc, const platform::TextureView& target,
                                std::optional<std::array<double, 4>> clear, const DrawParams& main,
                                const DrawParams& overlay) {
  const Renderer::Impl& r = f.r;
  ShownLists shown;
  if (auto listed = list_shown(f, main, shown); !listed) return fail(listed.error());
  platform::RenderPassDesc d;
  d.label = "canvas";
  platform::RenderPassColorAttachment a;
  a.view = target;
  a.load = clear ? platform::LoadOp::Clear : platform::LoadOp::Load;
  a.store = platform::StoreOp::Store;
  if (clear) a.clear = {(*clear)[0], (*clear)[1], (*clear)[2], (*clear)[3]};
  d.color_attachments.push_back(a);
  platform::RenderPass pass = enc.begin_render_pass(d);
  const Viewport& viewport = f.viewport;
  pass.set_viewport(static_cast<float>(viewport.x), static_cast<float>(viewport.y), static_cast<float>(f.w),
                    static_cast<float>(f.h), 0.0f, 1.0f);
  const auto cut_to_part = [&] {
    pass.set_scissor_rect(viewport.x + f.whole.x0, viewport.y + f.whole.y0, f.whole.x1 - f.whole.x0,
                          f.whole.y1 - f.whole.y0);
  };
  cut_to_part();
  // A pipeline over group 0 and a list (group 1) or targets (group 2), drawing a quad or a
  // triangle for each of `count` records.
  enum Shape { quads, triangles, points };
  bool fits = true;
  auto draw_with = [&](Pipe p, const platform::BindGroup& g0, std::uint32_t index, const platform::BindGroup& g,
                       std::uint32_t count, Shape shape) {
    pass.set_pipeline(r.pipe(p));
    pass.set_bind_group(0, g0);
    pass.set_bind_group(index, g);
    if (shape == points)
      pass.draw(count);
    else if (shape == quads)
      fits = draw_listed_quads(pass, count) && fits;
    else if (count > 0xFFFFFFFFu / 3)
      fits = false;
    else
      pass.draw(3 * count);
  };
  // A software driver sets up one point per node faster than a quad's six vertices. When
  // one node is too wide for a point, all of the frame's are quads, in the same order.
  const bool as_points = nodes_as_points(r, main, overlay);
  const Pipe node_pipe = as_points ? Pipe::NodePoint : Pipe::Node;
  const Shape node_shape = as_points ? points : quads;
  // A composite covers the rectangle its density has ink in, and without any is left out.
  auto composite = [&](Pipe p, const AccumTargets& t) {
    const std::array<std::uint32_t, 4>& e = t.drawn;
    if (e[2] <= e[0] || e[3] <= e[1]) return;
    pass.set_scissor_rect(viewport.x + e[0], viewport.y + e[1], e[2] - e[0], e[3] - e[1]);
    draw_with(p, *r.g0_main, 2, *t.group, 1, triangles);
    cut_to_part();
  };
  if (!f.layers.empty()) composite(Pipe::Composite, *f.edge_set.targets);
  if (r.g1_packet) {
    if (shown.arrows.count > 0)
      draw_with(Pipe::Arrow, *r.g0_main, 1, *shown.arrows.group, shown.arrows.count, triangles);
    if (f.grouped) composite(Pipe::GroupComposite, *f.group_set.targets);
    if (shown.nodes.count > 0) draw_with(node_pipe, *r.g0_main, 1, *shown.nodes.group, shown.nodes.count, node_shape);
  }
  // Marked nodes again, above the packet's nodes and the groups.
  if (r.marked_nodes > 0 && r.g1_marks) draw_with(node_pipe, *r.g0_main, 1, *r.g1_marks, r.marked_nodes, node_shape);
  if (r.g1_overlay) {
    if (r.overlay_edges > 0) {
      draw_with(Pipe::Edge, *r.g0_overlay, 1, *r.g1_overlay, r.overlay_edges, quads);
      if (overlay.arrows) draw_with(Pipe::Arrow, *r.g0_overlay, 1, *r.g1_overlay, r.overlay_edges, triangles);
    }
    if (r.overlay_nodes > 0) draw_with(node_pipe, *r.g0_overlay, 1, *r.g1_overlay, r.overlay_nodes, node_shape);
  }
  // Halos last.
  if (r.selected_nodes > 0 && r.g1_selection)
    draw_with(Pipe::Halo, *r.g0_overlay, 1, *r.g1_selection, r.selected_nodes, quads);
  pass.end();
  if (!fits) return fail(DatasetError::other("canvas renderer: canvas: more records than one draw can index"));
  return {};
}

}  // namespace

DatasetResult<bool> draw(const Renderer& rr, platform::CommandEncoder& enc, const platform::TextureView& target,
                         Viewport viewport, std::optional<std::array<double, 4>> clear, const Camera& camera,
                         const DrawParams& main, const DrawParams& overlay, std::optional<Viewport> clip_rect) {
  Frame f(rr.impl(), viewport, clip_rect);
  if (auto e = write_frame_globals(f, camera, main, overlay); !e) return fail(e.error());
  // Nothing to draw with before the node columns exist.
  if (!f.r.g0_main || !f.r.g0_prev || !f.r.g0_overlay) return false;
  if (auto e = draw_edge_density(f, enc, main); !e) return fail(e.error());
  if (auto e = draw_group_density(f, enc); !e) return fail(e.error());
  finish_host_fills(f, enc);
  if (auto e = draw_canvas(f, enc, target, clear, main, overlay); !e) return fail(e.error());
  return f.t < 1.0f;
}

DatasetResult<platform::Texture> bench_target(const Renderer& r, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t use = platform::texture_usage::RenderAttachment | platform::texture_usage::CopySrc;
  auto t = r.impl().ctx.device.create_texture({"bench-target", width, height, r.impl().format, use});
  if (!t) return fail(gpu_failure("bench-target", t.error()));
  return *t;
}

DatasetResult<double> draw_timed(const Renderer& rr, const platform::Texture& target, const Camera& camera,
                                 const DrawParams& main, const DrawParams& overlay,
                                 std::optional<std::array<double, 4>> clear) {
  const Renderer::Impl& r = rr.impl();
  const auto start = std::chrono::steady_clock::now();
  platform::CommandEncoder enc = r.ctx.device.create_command_encoder("bench-frame");
  const platform::TextureView view = target.create_view();
  auto drawn = draw(rr, enc, view, {0, 0, target.width(), target.height()}, clear, camera, main, overlay);
  if (!drawn) return fail(drawn.error());
  auto cb = enc.finish();
  if (!cb) return fail(gpu_failure("frame", cb.error()));
  if (auto s = gpu::context::submit(r.ctx, std::move(*cb)); !s) return fail(s.error());
  if (auto wt = r.ctx.queue.wait(); !wt) return fail(gpu_failure("wait", wt.error()));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zorva::render::renderer
