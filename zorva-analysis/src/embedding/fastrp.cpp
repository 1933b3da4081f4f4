/*
 * Computes one vector per node of a graph view and returns a result whose commit hook writes the
 * vectors as an embedding index. After the parameter checks and the memory reservation, the
 * dimensions are worked through in chunks: random signs are drawn, neighbour rows are summed and
 * normalised once per hop, and the weighted hops are added up into a full-width buffer. A last
 * pass normalises whole rows and encodes them as halves. The parallel loops need no locks, because
 * each call writes only its own node's row and reads blocks finished by an earlier loop.
 */
#include "embedding/fastrp.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "embedding/half.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::fastrp {

namespace {

// Used both for the declared ranges and for the checks in run. kMaxDim also keeps a dimension
// index within the 16 bits that projection_value leaves for it.
constexpr std::uint32_t kMinDim = 4, kMaxDim = 512, kMaxHops = 8;

// Chunk blocks start on a cache line, so a row of 16 values is one line, not two.
template <class T>
struct LineAligned {
  using value_type = T;
  LineAligned() = default;
  template <class U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
  // The allocator has no state, so memory taken through one instance may be released through
  // another.
  friend bool operator==(const LineAligned&, const LineAligned&) { return true; }
};
using Block = std::vector<float, LineAligned<float>>;

// Propagation waits on the neighbours' rows, scattered over the block: each is asked for
// this many neighbours ahead of its use, the first ones of a row while the row before is
// summed.
constexpr std::size_t kAhead = 8;

// A hint only: it changes no value, and without GNU builtins it does nothing.
inline void fetch(const float* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// propagate_row asks for neighbours from position kAhead onwards, so the first eight of a row have
// to be requested here, before that row is started.
void fetch_first_rows(const view::SymmetricAdjacency& adj, std::uint32_t w, const Block& prev, std::uint32_t v) {
  const auto nb = adj.row(v);
  for (std::size_t i = 0; i < std::min(kAhead, nb.size()); ++i) fetch(prev.data() + static_cast<std::size_t>(nb[i]) * w);
}

// Calls f concurrently for different rows and returns when all are done, so the next loop can read
// what this one wrote.
template <class F>
void for_rows(std::size_t n, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) f(static_cast<std::uint32_t>(v));
  });
}

// Starts from -0, which leaves any addend unchanged. An empty row gives -0, which fails the > 0
// tests just as +0 does.
float sum_of_squares(std::span<const float> row) {
  float s = -0.0f;
  for (float x : row) s += x * x;
  return s;
}

// Row v of `next` from `prev` (both n x w): the sum of the in-view neighbours' rows,
// divided by its Euclidean norm when that is positive.
void propagate_row(const view::SymmetricAdjacency& adj, const view::GraphView& view, std::uint32_t w,
                   const Block& prev, Block& next, std::uint32_t v) {
  float* out = next.data() + static_cast<std::size_t>(v) * w;
  // After the swap in project, `next` still holds the rows of two hops ago. Clearing comes before
  // the view test so that nodes outside the view also end up zero.
  std::fill(out, out + w, 0.0f);
  if (!view::contains_node(view, v)) return;
  bool added = false;
  const auto nb = adj.row(v);
  for (std::size_t i = 0; i < nb.size(); ++i) {
    if (i + kAhead < nb.size()) fetch(prev.data() + static_cast<std::size_t>(nb[i + kAhead]) * w);
    const std::uint32_t u = nb[i];
    if (!view::contains_node(view, u)) continue;
    const float* in = prev.data() + static_cast<std::size_t>(u) * w;
    for (std::uint32_t c = 0; c < w; ++c) out[c] += in[c];
    added = true;
  }
  const float ss = sum_of_squares({out, w});
  // The norm covers only the w columns of this chunk, so changing kChunk changes the results.
  // Neighbour rows (1, -1) and (1, 0) sum to (2, -1), with norm sqrt(5), giving about (0.894,
  // -0.447). Rows that cancel out stay zero.
  if (added && ss > 0.0f) {
    const float norm = std::sqrt(ss);
    for (std::uint32_t c = 0; c < w; ++c) out[c] /= norm;
  }
}

}  // namespace

float projection_value(std::uint32_t v, std::uint32_t j, std::uint64_t seed) {
  // The dimension fills the low 16 bits, so j must stay below 65536 or keys of different nodes
  // would collide. Node 3, dimension 5 gives 3 * 65536 + 5 = 196613.
  const std::uint64_t key = (static_cast<std::uint64_t>(v) << 16) | j;
  const std::uint64_t r = rng::mix_seed(seed, key) % 6;
  return r == 0 ? 1.0f : (r == 1 ? -1.0f : 0.0f);
}

std::vector<std::uint16_t> quantise_row(std::span<const float> row) {
  std::vector<std::uint16_t> out;
  out.reserve(row.size());
  // A row (3, 4) has norm 5 and is stored as the halves nearest 0.6 and 0.8.
  half::to_f16(row, std::sqrt(sum_of_squares(row)), out);
  return out;
}

// A flagged node can still have an all-zero vector, since its neighbours' signs may cancel.
std::vector<std::uint8_t> embedded_flags(const view::GraphView& view, const view::SymmetricAdjacency& adj) {
  return determinism::parallel_map<std::uint8_t>(view.node_count(), [&](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    return static_cast<std::uint8_t>(view::contains_node(view, v) && adj.degree(v) > 0 ? 1 : 0);
  });
}

// The number of weights sets the number of hops, and weights[i] scales the rows after hop i + 1.
DatasetResult<std::vector<std::uint16_t>> project(const view::SymmetricAdjacency& adj, const view::GraphView& view,
                                                  std::uint32_t dim, std::span<const float> weights,
                                                  std::uint64_t seed, const progress::JobHandle& job) {
  const std::size_t n = view.node_count();
  std::vector<float> output(n * dim, 0.0f);
  Block x0, prev, next, acc;
  for (std::uint32_t f = 0; f < dim; f += kChunk) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    // The last chunk may be narrower: dim 20 gives widths 16 and 4.
    const std::uint32_t w = std::min(kChunk, dim - f);
    x0.assign(n * w, 0.0f);
    for_rows(n, [&](std::uint32_t v) {
      if (!view::contains_node(view, v)) return;
      // The global dimension f + c is hashed, not the column within the chunk; otherwise every
      // chunk would repeat the same signs.
      for (std::uint32_t c = 0; c < w; ++c) x0[static_cast<std::size_t>(v) * w + c] = projection_value(v, f + c, seed);
    });
    acc.assign(n * w, 0.0f);
    // The starting signs feed the first hop but are never added to acc, so a node without
    // neighbours keeps a zero row.
    prev = x0;
    next.assign(n * w, 0.0f);
    for (float weight : weights) {
      if (job.cancelled()) return fail(DatasetError::cancelled());
      for_rows(n, [&](std::uint32_t v) {
        if (v + 1 < n) fetch_first_rows(adj, w, prev, v + 1);
        propagate_row(adj, view, w, prev, next, v);
        const std::size_t at = static_cast<std::size_t>(v) * w;
        for (std::uint32_t c = 0; c < w; ++c) acc[at + c] += weight * next[at + c];
      });
      std::swap(prev, next);
    }
    for_rows(n, [&](std::uint32_t v) {
      std::copy_n(acc.data() + static_cast<std::size_t>(v) * w, w, output.data() + static_cast<std::size_t>(v) * dim + f);
    });
    progress::set_stage(job, fmt::format("{} of {} dimensions", f + w, dim));
  }
  std::vector<std::uint16_t> out(n * dim);
  for_rows(n, [&](std::uint32_t v) {
    // This norm spans all dim columns, unlike the per-chunk norms during propagation.
    const auto q = quantise_row({output.data() + static_cast<std::size_t>(v) * dim, dim});
    std::copy(q.begin(), q.end(), out.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(v) * dim));
  });
  return out;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("dim", ParamKind::Integer, json::Value(64), "dimensions").within(kMinDim, kMaxDim),
      ParamSpec::make("hops", ParamKind::Integer, json::Value(3), "propagation steps (weights 1, 1, 1, …)")
          .within(1, kMaxHops),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "projection seed"),
  };
}

namespace {

// A value the declaration bounds; a map built without the checks is refused rather than
// clamped, with the same message.
DatasetResult<std::uint32_t> bounded(const registry::ParamMap& map, std::string_view name, std::uint32_t lo,
                                     std::uint32_t hi) {
  const auto it = map.find(std::string(name));
  if (it == map.end() || !it->second.is_u64() || it->second.as_u64() < lo || it->second.as_u64() > hi)
    return fail(DatasetError::validation(fmt::format("`{}` must lie in [{}, {}], got {}", name, lo, hi,
                                                     it == map.end() ? std::string("nothing")
                                                                     : json::to_text(it->second))));
  // The cast loses nothing, as the value is at most hi.
  return static_cast<std::uint32_t>(it->second.as_u64());
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  auto dim = bounded(ctx.params, "dim", kMinDim, kMaxDim);
  if (!dim) return fail(std::move(dim.error()));
  auto hops = bounded(ctx.params, "hops", 1, kMaxHops);
  if (!hops) return fail(std::move(hops.error()));
  const std::uint64_t seed = params::get(ctx.params, "seed");

  const view::GraphView& v = ctx.view;
  const std::uint64_t n = v.node_count();
  // The f32 output and its f16 copy, and the four blocks of a chunk of dimensions.
  auto bytes = budget::checked_bytes(n, 6ull * *dim + 4 * kChunk * sizeof(float), "FastRP buffers");
  // At dim 64 the sum is 6 * 64 + 4 * 16 * 4 = 640 bytes a node.
  if (!bytes) return fail(std::move(bytes.error()));
  auto reservation = budget::MemoryBudget::admit(ctx.budget, *bytes, "FastRP buffers");
  if (!reservation) return fail(std::move(reservation.error()));

  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  progress::set_stage(ctx.job, "random projections", *dim, "dimensions");
  const std::vector<float> weights(*hops, 1.0f);
  auto values = project(adj, v, *dim, weights, seed, ctx.job);
  if (!values) return fail(std::move(values.error()));

  auto res = result::AnalysisResult::make("fastrp", "FastRP (sparse random projection, row-normalised propagation)",
                                          "symmetric projection");
  res.add_column("embedded", result::EntityKind::Node, result::Mask{}, "has an embedding (in the view and not isolated)",
                 embedded_flags(v, adj));
  res.set_stat("dim", *dim);
  res.set_stat("hops", *hops);

  json::Value used = json::Value::object({{"dim", json::Value(*dim)},
                                          {"hops", json::Value(*hops)},
                                          {"seed", json::Value(seed)}});
  auto meta = std::make_shared<const embedding::EmbeddingMeta>(embedding::EmbeddingMeta{
      "fastrp", v.ds().manifest.dataset_id, *dim, n, "FastRP", std::move(used)});
  auto stored = std::make_shared<const std::vector<std::uint16_t>>(std::move(*values));
  store::dataset::DatasetHandle ds = v.dataset;
  // The hook may run after this function has returned, so it captures a dataset handle and shared
  // pointers, not references into ctx. The metadata is const and is copied before the commit name
  // replaces "fastrp".
  res.on_commit.push_back([ds, meta, stored](std::string_view name) {
    embedding::EmbeddingMeta named = *meta;
    named.name = std::string(name);
    return embedding::write_index(*ds, named, *stored);
  });
  return res;
}

// The adjacency and the embedded flags; the buffers, which depend on `dim`, are admitted by
// the run once it has read it.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  return view::symmetric_adjacency_bytes(ctx.view) + ctx.view.node_count();
}

// Constant initialisation makes the entry usable from other static initialisers, whatever their
// order.
constinit const registry::AnalysisInterface kInterface{
    .name = "fastrp",
    .title = "FastRP embedding",
    .description =
        "Node embeddings by fast random projection over the symmetric projection (k hops), stored as an f16 matrix for similarity search (`similar`, Find similar)",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::fastrp
