#pragma once
// Shared harness of the graph-file reader fuzz targets: the reader runs over arbitrary
// bytes, through the scan sink as the import uses it. Its own failures must be error
// values whose text names the file (the scan sink's validation errors and the cancel are
// passed through as they are); nothing may crash.
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include "graphfile/scan.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::import::fuzz {

// Forwards to the scan sink and stops after a bounded number of records, so that a
// declared count of billions of vertices ends the run instead of timing it out.
class Bounded final : public graphfile::GraphFileSink {
 public:
  explicit Bounded(graphfile::GraphFileSink& inner) : inner_(inner) {}
  void attribute(graphfile::Entity e, std::string_view k, std::string_view n,
                 const std::optional<PropType>& t,
                 const std::optional<std::string_view>& d) override {
    inner_.attribute(e, k, n, t, d);
  }
  void file_direction(bool d, std::string_view t) override { inner_.file_direction(d, t); }
  void note(std::string_view t) override { inner_.note(t); }
  DatasetResult<void> expect_nodes(std::uint64_t count, std::string_view where) override {
    return inner_.expect_nodes(count, where);
  }
  DatasetResult<void> node(std::string_view id, std::span<const graphfile::AttrValue> v,
                           const std::optional<geometry::Position64>& p) override {
    if (++records_ > 100'000) return fail(DatasetError::cancelled());
    return inner_.node(id, v, p);
  }
  DatasetResult<void> edge(std::string_view s, std::string_view t,
                           const std::optional<std::string_view>& id,
                           std::span<const graphfile::AttrValue> v,
                           graphfile::EdgeDirection d) override {
    if (++records_ > 100'000) return fail(DatasetError::cancelled());
    return inner_.edge(s, t, id, v, d);
  }

 private:
  graphfile::GraphFileSink& inner_;
  std::uint64_t records_ = 0;
};



// Writes the input to a file with the given extension in a per-process scratch folder
// (removed at exit) and runs the reader on it.
template <class Read>
void run_reader(const std::uint8_t* data, std::size_t size, const char* ext, Read read) {
  static const testkit::TempDir scratch("zorva-fuzz-graphfile");
  static const std::string path = (scratch.path() / (std::string("input.") + ext)).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  graphfile::GraphFileScan scan;
  graphfile::ScanSink sink(scan);
  Bounded bounded(sink);
  auto r = read(path, sources::make_counter(), bounded);
  if (!r && r.error().kind() != DatasetError::Kind::Cancelled &&
      r.error().kind() != DatasetError::Kind::Validation &&
      r.error().text().find(path) == std::string::npos)
    __builtin_trap();
}

}  // namespace zorva::import::fuzz
