#pragma once
// The HNSW nearest-neighbour graph behind `index`, `similar` and `knn`: cosine (or, for
// `knn`, Euclidean) distance over single-precision vectors, 16 layers, built by parallel insertion, searched without
// locks, and kept as two dump files ("<base>.hnsw.graph": description, layers of point
// records with their neighbour lists, entry point; "<base>.hnsw.data": the vectors). A
// point's rank is its position in the index, so a dump maps one to one onto the index.
// The reader checks every count, reference and length before it trusts them: a damaged
// dump is refused with a reason, never followed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::analysis::hnsw {

inline constexpr std::uint32_t kLayers = 16;
// M is stored in one byte; below 2 the level scale 1/ln(M) is undefined.
inline constexpr std::uint32_t kMinM = 2, kMaxM = 255;

struct Hit {
  std::uint64_t id = 0;
  float distance = 0.0f;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// 1 - a·b / sqrt(|a|²|b|²), products in single precision summed in double, raised to 0
// when negative; 1 when either vector is zero (it is like nothing).
float cosine_distance(std::span<const float> a, std::span<const float> b);
// sqrt(sum of (a_i - b_i)²), in single precision.
float euclidean_distance(std::span<const float> a, std::span<const float> b);

// The distance an index is built and searched with. Dumps hold cosine indexes only.
enum class Metric : std::uint8_t { Cosine, Euclidean };

class Index {
 public:
  Index();
  ~Index();
  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;

  // Inserts the rows of `vectors` (ids.size() rows of dim values) in parallel. Levels come
  // from (seed, id), so only the order of concurrent insertions varies between builds.
  static Index build(std::vector<float> vectors, std::vector<std::uint64_t> ids, std::size_t dim, std::uint32_t m,
                     std::uint64_t ef_construction, std::uint64_t seed = 1, Metric metric = Metric::Cosine);

  // What a build of `points` vectors of `dim` values holds at most, the vectors included:
  // the links of every layer (the upper layers' expected share twice over), norms, levels,
  // locks and each thread's visited marks, for callers to admit before they build.
  static std::uint64_t build_bytes(std::uint64_t points, std::size_t dim, std::uint32_t m);

  // The k nearest points (fewer when the index is smaller), nearest first, equal distances
  // by smaller identifier; ef is the search breadth (at least k is used). A query of another
  // length than dim finds nothing.
  std::vector<Hit> search(std::span<const float> query, std::size_t k, std::size_t ef) const;

  // Every rank once, breadth first over layer 0 from the entry point (points it does not
  // reach at the end): neighbours in the graph come close together, so searching the points
  // in this order finds much of what each search reads still in cache.
  std::vector<std::uint32_t> near_order() const;

  std::size_t points() const { return ids_.size(); }
  std::size_t dim() const { return dim_; }
  std::uint32_t m() const { return m_; }
  std::uint64_t ef_construction() const { return ef_construction_; }
  Metric metric() const { return metric_; }
  // The stored vector of point `rank` (its position in ids()).
  std::span<const float> vector_at(std::size_t rank) const { return vector(static_cast<std::uint32_t>(rank)); }
  std::span<const std::uint64_t> ids() const { return ids_; }
  // Whether a point has identifier `id`: an index built over some of the nodes answers
  // only for its own.
  bool contains(std::uint64_t id) const;

  // The two dump files under temporary names, each renamed into place when complete.
  // Errors are the reason text (a Euclidean index is refused).
  Result<void, std::string> write_dump(const std::filesystem::path& dir, std::string_view base) const;
  static Result<Index, std::string> read_dump(const std::filesystem::path& dir, std::string_view base);
  // The same contents in memory.
  std::string graph_bytes() const;
  std::string data_bytes() const;
  static Result<Index, std::string> from_bytes(std::span<const std::uint8_t> graph, std::span<const std::uint8_t> data);

  // Same parameters, points, vectors (bit for bit), levels, links and entry point.
  bool same_as(const Index& other) const;

 private:
  struct Builder;
  struct Dump;
  struct Scratch;

  std::uint32_t* links(std::uint32_t point, std::uint32_t layer);
  const std::uint32_t* links(std::uint32_t point, std::uint32_t layer) const;
  std::uint32_t max_links(std::uint32_t layer) const { return layer == 0 ? 2 * m_ : m_; }
  std::span<const float> vector(std::uint32_t point) const { return {vectors_.data() + point * dim_, dim_}; }
  void allocate_links();
  // What the points give: their norms, the level scale and whether the ids ascend.
  void finish_derived();

  std::size_t dim_ = 0;
  Metric metric_ = Metric::Cosine;
  std::uint32_t m_ = 16;
  std::uint64_t ef_construction_ = 200;
  double level_scale_ = 0.0;
  std::vector<float> vectors_;
  std::vector<double> sq_norm_;                     // |v|² of each point, summed as the cosine is
  std::vector<std::uint64_t> ids_;
  bool ids_ascending_ = true;                       // as every index this program builds has them
  std::vector<std::uint8_t> levels_;
  std::vector<std::uint32_t> links0_;               // per point: count, then 2M slots
  std::vector<std::vector<std::uint32_t>> upper_;   // per point, layers 1..level: count, then M slots
  std::int64_t entry_ = -1;
  std::uint32_t max_level_ = 0;
  std::unique_ptr<Scratch> scratch_;                // visited marks per thread for searches
};

}  // namespace zorva::analysis::hnsw
