// Loads typed arrays, a CSR direction, the symmetric projection, a text ID column
// and the sorted node index from fuzzed file contents, then reads every row.
//
// Input: 2 bytes node count (mod 64), 2 bytes edge count (mod 256), then the raw
// contents of up to nine files separated by "|ZV|", in the order of kFiles.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "zorva/store/csr.h"
#include "zorva/store/ids.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fsys = std::filesystem;
using namespace zorva::store;

constexpr const char* kFiles[] = {
    "topology/out.off.u64", "topology/out.nbr.u32", "topology/out.eid.u32",
    "topology/sym.off.u64", "topology/sym.nbr.u32", "topology/sym.mult.u32",
    "ids/node.off.u64",     "ids/node.dat.u8",      "ids/node_sorted.u32",
};

// One scratch folder per process, removed at exit.
struct Scratch {
  zorva::testkit::TempDir dir{"zorva-fuzz-csr"};
  Scratch() {
    fsys::create_directories(dir / "topology");
    fsys::create_directories(dir / "ids");
  }
};

const fsys::path& scratch() {
  static const Scratch s;
  return s.dir.path();
}

template <class T>
std::uint64_t touch(std::span<const T> s) {
  std::uint64_t sum = 0;
  for (const T& v : s) sum += static_cast<std::uint64_t>(v);
  return sum;
}

// A load that leaves its range checks to the first reads must come to the same verdict
// as one that makes them at once: the same error, at the open or at the first read that
// is refused (the arrays read in the order the open checks them).
void same_verdict_when_checked_on_read(const fsys::path& dir, std::uint64_t n, std::uint64_t m) {
  auto now = csr::load_csr(dir, "topology/out", n, m);
  auto later = csr::load_csr(dir, "topology/out", n, m, array::ValueChecks::OnFirstRead);
  std::string verdict;
  if (!later) {
    verdict = later.error().text();
  } else {
    try {
      (void)later->offsets.values();
      (void)later->neighbours.values();
      (void)later->edge_indices.values();
    } catch (const array::ValueCheckFailed& e) {
      verdict = e.error().text();
    }
  }
  if (verdict != (now ? std::string() : now.error().text())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t n = (data[0] | (data[1] << 8)) % 64;
  const std::uint64_t m = (data[2] | (data[3] << 8)) % 256;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const fsys::path& dir = scratch();
  for (const char* name : kFiles) {
    std::size_t cut = rest.find("|ZV|");
    std::string_view part = rest.substr(0, cut);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
        .write(part.data(), static_cast<std::streamsize>(part.size()));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 4);
  }

  volatile std::uint64_t sink = 0;
  if (auto a = array::open_u64(dir / kFiles[0])) {
    (void)a->verify_checksum();
    sink = sink + touch(a->values());
  }
  same_verdict_when_checked_on_read(dir, n, m);
  if (auto c = csr::load_csr(dir, "topology/out", n, m)) {
    for (std::uint32_t v = 0; v < n; ++v) {
      for (std::uint32_t u : c->row_neighbours(v)) sink = sink + c->row_neighbours(u).size();
      for (std::uint32_t e : c->row_edges(v)) sink = sink + e;
    }
  }
  if (auto s = csr::load_symmetric(dir, n, m, false)) {
    for (std::uint32_t v = 0; v < n; ++v) {
      for (std::uint32_t u : s->row_neighbours(v)) sink = sink + s->degree(u);
      sink = sink + touch(s->row_multiplicity(v));
    }
  }
  auto col = ids::open_column(dir, "ids/node", ids::IdType::Utf8, n);
  auto sorted = ids::open_sorted_index(dir, n);
  if (col) {
    for (std::uint64_t r = 0; r < col->size(); ++r) sink = sink + ids::id_text(ids::id_at(*col, r)).size();
    if (sorted) {
      auto perm = sorted->values();
      for (std::uint64_t r = 0; r < col->size(); ++r) {
        auto id = ids::id_at(*col, r);
        auto hit = ids::binary_search(*col, perm, id);
        sink = sink + (hit ? *hit : 0);
        sink = sink + ids::search_prefix(*col, perm, id.as_str().substr(0, 1), 4).size();
      }
    }
  }
  return 0;
}
