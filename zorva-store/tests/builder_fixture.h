/*
 * Builds a fixed bundle of five nodes and five edges through DatasetBuilder, and offers helpers to
 * edit its manifest or damage it and check how a reader reacts. build_sample drives the sequence:
 * create, optionally declare roles, push nodes, push edges, finish. Edge endpoints travel apart
 * from the edge properties, in two vectors that are filled as edges are pushed and handed over at
 * the end. Declarations and rows are matched by position and by field name, so a change to one
 * needs a change to the other.
 */
#pragma once
// A small bundle with every property type, all three edge roles and both ID sources,
// shared by the builder and dataset tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store_test_dir.h"
#include "zorva/store/array.h"
#include "zorva/store/builder.h"
#include "zorva/store/manifest.h"

namespace zorva::store::testing {

namespace b = zorva::store::builder;
using props::PropValue;
using schema::FieldDef;
using schema::IdType;
using schema::PropType;
using K = schema::PropType::Kind;

inline FieldDef field(std::string name, PropType type, bool nullable = true) {
  return FieldDef{std::move(name), std::move(type), nullable};
}

// The field order is the cell order in push_sample_nodes, and the Utf8 ID type goes with the
// string IDs used there.
inline b::EntityDecl sample_nodes() {
  return b::EntityDecl{{field("name", PropType::of(K::Utf8)), field("age", PropType::of(K::I64)),
                        field("big", PropType::of(K::U64)), field("score", PropType::of(K::F32)),
                        field("ratio", PropType::of(K::F64)), field("flag", PropType::of(K::Bool)),
                        field("group", PropType::of(K::Categorical)), field("born", PropType::timestamp("ms"))},
                       "name",
                       IdType::Utf8};
}

// push_sample_edges passes int64 IDs, which go with the default id_type. start is in seconds and
// end in milliseconds, so their raw numbers cannot be compared: 10 and 12000 mean 10 s and 12 s.
inline b::EntityDecl sample_edges(IdType id_type = IdType::I64) {
  return b::EntityDecl{{field("kind", PropType::of(K::Categorical)), field("w", PropType::of(K::F64)),
                        field("start", PropType::timestamp("s")), field("end", PropType::timestamp("ms")),
                        field("note", PropType::of(K::Utf8))},
                       std::nullopt,
                       id_type};
}

// The strings name fields of sample_edges and must be renamed along with them. The note field
// takes no role.
inline roles::EdgeRoles sample_roles(semantics::WeightKind kind = semantics::WeightKind::Distance) {
  roles::EdgeRoles r;
  r.type = "kind";
  r.weight = roles::WeightDecl{"w", kind};
  r.time = roles::TimeDecl{"start", std::string("end"), semantics::TimeSemantics::ValidInterval};
  return r;
}

// src and dst are node positions in push order (0 is a, 4 is e), not node IDs. An empty optional
// becomes a null cell.
struct SampleEdge {
  std::uint32_t src, dst;
  std::int64_t id;
  std::optional<std::string> kind;
  std::optional<double> w;
  std::optional<std::int64_t> start_s, end_ms;
};

// Nodes a..e (e isolated); a self-loop, two parallel a-b edges and one b->a.
inline const std::vector<SampleEdge>& sample_edge_rows() {
  // IDs start at 100 so that an ID mistaken for an edge position, 0 to 4, shows up. Edges 100 and
  // 101 share endpoints and kind and differ in weight, 2.0 against 5.0, while 103 lacks both kind
  // and weight.
  static const std::vector<SampleEdge> rows = {
      {0, 1, 100, "likes", 2.0, 10, 12000},          //
      {0, 1, 101, "likes", 5.0, 20, std::nullopt},   //
      {1, 0, 102, "knows", 1.5, std::nullopt, 5000},  //
      {2, 2, 103, std::nullopt, std::nullopt, 5, 1000},
      {1, 3, 104, "knows", 7.0, 30, 40000},  //
  };
  return rows;
}

inline manifest::Provenance sample_provenance() {
  manifest::Provenance p;
  // A constant instead of the clock, so repeated builds carry the same provenance.
  p.created_unix = 1700000000;
  p.tool = "zorva-store tests";
  p.policies["on_error"] = "reject";
  return p;
}

struct SampleOptions {
  bool directed = true;
  // Passed on to create; push_sample_edges hands over the IDs 100 to 104 whatever its value.
  bool generated_edge_ids = false;
  std::string name_of_c = "Carla";  // one property value, to change the data
  bool declare_roles = true;
};

inline void push_sample_nodes(b::DatasetBuilder& bld, const SampleOptions& o) {
  struct Row {
    const char* id;
    std::string name;
    std::optional<std::int64_t> age;
    std::uint64_t big;
    double score;
    double ratio;
    bool flag;
    std::optional<std::string> group;
    std::int64_t born_ms;
  };
  // Covers edge values: b has the largest uint64 and a time before 1970, and e has age 0 where b
  // has a null age. "red" occurs twice, so the categorical column has a repeated value. The scores
  // are exact in 32 bits, since they are given as doubles for an F32 field.
  const std::vector<Row> rows = {
      {"a", "Ann", 31, 1, 0.5, 0.25, true, "red", 1000},
      {"b", "Bob", std::nullopt, 18446744073709551615ull, 1.5, -2.0, false, "blue", -1000},
      {"c", o.name_of_c, 7, 3, 2.5, 1e20, true, "red", 0},
      {"d", "Dan", -4, 4, 3.5, 0.0, false, std::nullopt, 86400000},
      {"e", "Eve", 0, 5, 4.5, 3.0, true, "green", 42},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::vector<PropValue> cells = {PropValue::str(r.name),
                                    r.age ? PropValue::i64(*r.age) : PropValue::null(),
                                    PropValue::u64(r.big),
                                    PropValue::f64(r.score),
                                    PropValue::f64(r.ratio),
                                    PropValue::boolean(r.flag),
                                    r.group ? PropValue::str(*r.group) : PropValue::null(),
                                    PropValue::i64(r.born_ms)};
    auto idx = b::push_node(bld, ids::IdRef::str(r.id), cells);
    ASSERT_TRUE(idx) << idx.error().text();
    // Edges refer to nodes by position, so the index given back must equal the row number or the
    // endpoints would name other nodes.
    ASSERT_EQ(*idx, i);
  }
}

// Appends to src and dst without clearing them. They must start empty for entry k to belong to
// edge k.
inline void push_sample_edges(b::DatasetBuilder& bld, std::vector<std::uint32_t>& src,
                              std::vector<std::uint32_t>& dst) {
  const auto& rows = sample_edge_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SampleEdge& e = rows[i];
    const std::string note = std::string("n").append(std::to_string(i));
    std::vector<PropValue> cells = {e.kind ? PropValue::str(*e.kind) : PropValue::null(),
                                    e.w ? PropValue::f64(*e.w) : PropValue::null(),
                                    e.start_s ? PropValue::i64(*e.start_s) : PropValue::null(),
                                    e.end_ms ? PropValue::i64(*e.end_ms) : PropValue::null(),
                                    PropValue::str(note)};
    auto idx = b::push_edge(bld, ids::IdRef::i64(e.id), cells);
    ASSERT_TRUE(idx) << idx.error().text();
    ASSERT_EQ(*idx, i);
    // Reached only once the edge was accepted at the expected index, which keeps both vectors in
    // step with the edges pushed.
    src.push_back(e.src);
    dst.push_back(e.dst);
  }
}

// Builds the sample bundle at `dest`; fails the test on any error.
inline void build_sample(const std::filesystem::path& dest, const SampleOptions& o = {}) {
  auto bld = b::create(dest, "sample", o.directed, sample_nodes(), sample_edges(), o.generated_edge_ids);
  ASSERT_TRUE(bld) << bld.error().text();
  if (o.declare_roles) {
    auto r = b::declare_edge_roles(*bld, sample_roles());
    ASSERT_TRUE(r) << r.error().text();
  }
  std::vector<std::uint32_t> src, dst;
  // Interleaved: edges do not wait for the nodes they name.
  push_sample_nodes(*bld, o);
  push_sample_edges(*bld, src, dst);
  // The builder is moved from here and must not be used afterwards. The endpoints of all edges are
  // supplied in this one call.
  auto done = b::finish(std::move(*bld), src, dst, sample_provenance());
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(*done, dest);
}

// It returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A parse error
// marks the test as failed and yields a default manifest.
inline manifest::Manifest read_manifest(const std::filesystem::path& bundle) {
  auto m = manifest::Manifest::parse(read_file(bundle / "manifest.json"));
  EXPECT_TRUE(m) << m.error().text();
  return m ? *m : manifest::Manifest{};
}

inline void write_manifest(const std::filesystem::path& bundle, const manifest::Manifest& m) {
  put_file(bundle / "manifest.json", m.to_pretty_json());
}

// f changes the parsed copy in place; the file changes only when the whole manifest is written
// back.
inline void edit_manifest(const std::filesystem::path& bundle, const std::function<void(manifest::Manifest&)>& f) {
  auto m = read_manifest(bundle);
  f(m);
  write_manifest(bundle, m);
}

// One way to damage the sample bundle: the damage gives the error text it must cause.
struct DamageCase {
  const char* label;
  // Receives the bundle's path, so the expected text can include that path even though the folder
  // is made anew for each case.
  std::function<std::string(const std::filesystem::path&)> damage;
};

// Damages a fresh sample bundle per case; `reader` must fail with the case's text (it
// gives its error text, or "" on success) and change nothing on disk.
inline void expect_damage_refused(const std::vector<DamageCase>& cases,
                                  const std::function<std::string(const std::filesystem::path&)>& reader) {
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared inside the loop so that one case's damage cannot reach the next.
    TempDir tmp;
    const auto bundle = tmp / "d.zorva";
    build_sample(bundle);
    const std::string expected = c.damage(bundle);
    // Taken after the damage, so only changes made by the reader count. It covers the parent
    // folder too, which also catches files left beside the bundle.
    const auto before = tree_contents(tmp.path());
    EXPECT_EQ(reader(bundle), expected);
    EXPECT_EQ(tree_contents(tmp.path()), before);
  }
}

// Entries of `dir` whose name marks a staging folder or a replaced copy.
inline std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // Looks at direct entries only, in no fixed order, and throws if dir cannot be opened. The
  // marker may stand anywhere in the name: "d.zorva.old-1" would be listed.
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".staging-") != std::string::npos || name.find(".old-") != std::string::npos) {
      out.push_back(name);
    }
  }
  return out;
}

}  // namespace zorva::store::testing
