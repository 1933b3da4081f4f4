// Queries against brute force on random bundles: the answer of each query is recomputed
// from the generator's own data (never through the code under test) and compared row by
// row: orderings with their ties and nulls, table pages walked through their cursors,
// top-k rankings, neighbour lists, scope counts and label searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "bundle.h"
#include "query/columns.h"
#include "query/order.h"
#include "zorva/base/utf8.h"
#include "zorva/analysis/run.h"
#include "zorva/control/handles.h"
#include "query/query.h"
#include "zorva/control/scope/scope.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::control {
namespace {

using testing::Spec;
using PV = store::props::PropValue;

using testing::kNaN;
using testing::prop;

// The brute-force view of one scope over the generator's data.
struct Model {
  // The model borrows the Spec, which must outlive it; the fixture keeps its specs alive in specs_
  // for the whole test.
  const Spec& g;
  std::vector<bool> node_in;  // per node
  std::vector<bool> edge_in;  // per edge row

  std::vector<std::uint32_t> nodes() const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < g.n; ++i)
      if (node_in[i]) out.push_back(i);
    return out;
  }
};

// A part of the selector that is unset filters nothing, while a part that is set also drops an
// edge that lacks the value: an edge without a type fails any type list, one without a weight
// fails any minimum.
bool selector_keeps(const testing::Edge& e, const scope::EdgeSelector& s) {
  if (s.types && (!e.type || std::find(s.types->begin(), s.types->end(), *e.type) == s.types->end())) return false;
  // The window is half open: with {10, 70} a start of 10 is kept and a start of 70 is dropped.
  if (s.window && (!e.start || *e.start < (*s.window)[0] || *e.start >= (*s.window)[1])) return false;
  if (s.min_weight && (!e.w || *e.w < *s.min_weight)) return false;
  return true;
}

// An edge belongs to the scope when the selector keeps it and both of its ends are in the node
// set. Without a node set each node is in, so the selector alone decides.
Model model_of(const Spec& g, const std::optional<scope::BitSet>& nodes, const scope::EdgeSelector& sel) {
  Model m{g, std::vector<bool>(g.n), std::vector<bool>(g.edges.size())};
  for (std::uint32_t i = 0; i < g.n; ++i) m.node_in[i] = !nodes || nodes->test(i);
  for (std::size_t e = 0; e < g.edges.size(); ++e) {
    const auto& ed = g.edges[e];
    m.edge_in[e] = selector_keeps(ed, sel) && m.node_in[ed.s] && m.node_in[ed.t];
  }
  return m;
}

// The generator's value of a numeric column for a node (NaN for none).
double truth(const Spec& g, const agent::ColumnRef& ref, std::uint32_t node) {
  // Degrees run over all edges of the bundle, not those of the scope, so a node has the same
  // degree in each scope. A loop adds to both sums: a node with one loop and one outgoing edge has
  // out 2, in 1 and total 3.
  if (const auto* d = std::get_if<agent::DegreeColumn>(&ref)) {
    double out = 0, in = 0;
    for (const auto& e : g.edges) {
      out += e.s == node;
      in += e.t == node;
    }
    // An undirected dataset has one degree, whatever side is asked for.
    if (!g.directed) return out + in;
    return d->direction == agent::DegreeDirection::Out  ? out
           : d->direction == agent::DegreeDirection::In ? in
                                                        : out + in;
  }
  const std::string& name = std::get<agent::PropertyColumn>(ref).name;
  for (const auto& p : g.props) {
    if (p.name != name) continue;
    const PV& v = p.cells[node];
    if (v.kind() == PV::Kind::F64) return v.as_f64();
    // The conversion rounds integers beyond 2^53, so 9007199254740992 and 9007199254740993 give
    // one double and tie here; the expected order then falls back to the row. The exact digits of
    // the cell are truth_cell's concern.
    if (v.kind() == PV::Kind::I64) return static_cast<double>(v.as_i64());
    return kNaN;
  }
  return kNaN;
}

// The cell sent for a node's value: an integer property's exactly, its digits as text
// beyond 2^53 - 1 in magnitude.
agent::Cell truth_cell(const Spec& g, const agent::ColumnRef& ref, std::uint32_t node) {
  // An integer property is answered from its 64-bit value before any conversion to double.
  // Everything else, a null integer included, goes through truth and number_cell, where NaN
  // becomes a null cell.
  if (const auto* p = std::get_if<agent::PropertyColumn>(&ref)) {
    for (const auto& prop : g.props) {
      if (prop.name != p->name || prop.cells[node].kind() != PV::Kind::I64) continue;
      const std::int64_t v = prop.cells[node].as_i64();
      if (std::llabs(v) > 9007199254740991) return agent::Cell(std::to_string(v));
      return agent::Cell(static_cast<double>(v));
    }
  }
  return query::number_cell(truth(g, ref, node));
}

// Strictly "a before b" in the IEEE total order, NaN excluded.
bool total_less(double a, double b) { return query::total_order_key(a) < query::total_order_key(b); }

// A cell that is not text yields "?", which equals no decimal ID, so a wrong cell type shows up as
// a failed comparison instead of an exception.
std::string id_of(const agent::Cell& c) { return std::get_if<std::string>(&c) ? std::get<std::string>(c) : "?"; }

agent::ColumnRef degree(agent::DegreeDirection d) { return agent::ColumnRef{agent::DegreeColumn{d}}; }

class QueryBrute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed is fixed and the sequence of std::mt19937 is set by the standard, so a failing
    // bundle comes back on the next run. Sizes run from 40 to 239 nodes.
    std::mt19937 rng(20240611);
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t n = 40 + rng() % 200;
      specs_.push_back(std::make_unique<Spec>(testing::random_spec(rng, n, n * 2)));
      auto ds = testing::build(dir_ / ("g" + std::to_string(k) + ".zorva"), *specs_.back());
      ASSERT_TRUE(ds);
      datasets_.push_back(ds);
    }
  }

  // Random scopes: the whole dataset, node sets, and edge selections.
  std::vector<scope::ScopeRequest> scope_requests(std::mt19937& rng, const Spec& g) {
    // Four requests per bundle, each with more filters than the one before: none, a random node
    // set of about two thirds, a node set with edge types, and a node set with types, time window
    // and minimum weight.
    std::vector<scope::ScopeRequest> out;
    out.push_back({"scp_all", "ses_1", "fp", std::nullopt, {}, "all", "the whole dataset", std::nullopt});
    for (int k = 0; k < 3; ++k) {
      scope::BitSet set(g.n);
      for (std::uint32_t i = 0; i < g.n; ++i)
        if (rng() % 3) set.set(i);
      scope::EdgeSelector sel;
      if (k >= 1) sel.types = std::vector<std::string>{"knows", "cites"};
      if (k == 2) {
        sel.window = std::array<std::int64_t, 2>{10, 70};
        sel.min_weight = 1.0f;
      }
      out.push_back({"scp_" + std::to_string(k), "ses_1", "fp", set, sel, "nodes", "listed", std::nullopt});
    }
    return out;
  }

  // Runs `body(k, spec, model, scope, rng)` for every bundle and each of its random scopes.
  template <class F>
  void for_each_scope(unsigned seed, F&& body) {
    // One generator feeds both the scopes and the bodies. How many numbers a body draws therefore
    // decides the scopes of the next bundle, and adding a draw to a test changes the data it sees
    // from there on.
    std::mt19937 rng(seed);
    for (std::size_t k = 0; k < specs_.size(); ++k) {
      for (auto req : scope_requests(rng, *specs_[k])) {
        // The model is computed from the request, not from the scope that create_scope returns, so
        // a mistake in the scope cannot leak into the expected answer.
        const Model m = model_of(*specs_[k], req.node_set, req.selector);
        auto s = scope::create_scope(*datasets_[k], req);
        // This assertion leaves for_each_scope and ends the walk. An ASSERT inside a body leaves
        // that lambda alone, so the remaining scopes are still tried.
        ASSERT_TRUE(s) << s.error().message;
        body(k, *specs_[k], m, **s, rng);
      }
    }
  }

  testkit::TempDir dir_{"zorva-control-query"};
  std::vector<std::unique_ptr<Spec>> specs_;
  std::vector<store::dataset::DatasetHandle> datasets_;
  query::ResultCache results_;
};

TEST_F(QueryBrute, ScopeCountsMatch) {
  for_each_scope(7, [&](std::size_t k, const Spec& g, const Model& m, const scope::FrozenScope& s, std::mt19937&) {
    EXPECT_EQ(s.definition.nodes, m.nodes().size());
    EXPECT_EQ(s.definition.edges, static_cast<std::uint64_t>(std::count(m.edge_in.begin(), m.edge_in.end(), true)));
    for (std::uint32_t e = 0; e < g.edges.size(); ++e) {
      ASSERT_EQ(scope::edge_in_scope(s, *datasets_[k], e), m.edge_in[e]) << "edge " << e;
    }
  });
}

TEST_F(QueryBrute, TopKIsTheFirstKOfTheFullOrder) {
  const agent::ColumnRef columns[] = {prop("score"), prop("count"), degree(agent::DegreeDirection::Total),
                                      degree(agent::DegreeDirection::In)};
  for_each_scope(
      11, [&](std::size_t k, const Spec& g, const Model& m, const scope::FrozenScope& frozen, std::mt19937& rng) {
        for (const auto& col : columns) {
          for (bool ascending : {false, true}) {
            // Between 1 and 60, which may exceed the number of ranked nodes; the expected row
            // count below is the smaller of the two, and truncated must then be false.
            const std::uint32_t want_k = 1 + rng() % 60;
            std::vector<std::pair<double, std::uint32_t>> items;
            std::uint64_t nulls = 0;
            for (auto node : m.nodes()) {
              const double v = truth(g, col, node);
              if (std::isnan(v)) {
                ++nulls;
              } else {
                items.emplace_back(v, node);
              }
            }
            std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
              // Keys are compared rather than the doubles, because -0.0 == 0.0 would make a tie of
              // two values that the total order keeps apart. Equal keys go by ascending row in
              // both directions, which also makes the order complete, so std::sort needs no
              // stability.
              if (query::total_order_key(a.first) != query::total_order_key(b.first))
                return ascending ? total_less(a.first, b.first) : total_less(b.first, a.first);
              return a.second < b.second;
            });
            auto d = query::run_query(*datasets_[k], frozen, agent::TopKQuery{col, want_k, ascending, {}}, {}, results_);
            ASSERT_TRUE(d) << d.error().message;
            EXPECT_EQ(d->total, items.size());
            EXPECT_EQ(d->nulls, nulls);
            const std::size_t expect = std::min<std::size_t>(want_k, items.size());
            ASSERT_EQ(d->rows.size(), expect);
            EXPECT_EQ(d->truncated, expect < items.size());
            for (std::size_t r = 0; r < expect; ++r) {
              EXPECT_EQ(d->rows[r][0], agent::Cell(static_cast<double>(r + 1)));
              EXPECT_EQ(id_of(d->rows[r][1]), std::to_string(items[r].second)) << "rank " << r + 1;
              EXPECT_EQ(d->rows[r][3], truth_cell(g, col, items[r].second));
            }
          }
        }
      });
}

TEST_F(QueryBrute, TablePagesWalkTheWholeOrderThroughCursors) {
  for_each_scope(
      13, [&](std::size_t k, const Spec& g, const Model& m, const scope::FrozenScope& frozen, std::mt19937& rng) {
        // Variant 0 has no order and follows the rows, variant 1 sorts by the score, and variant 2
        // by out-degree, where small counts repeat and ties decide much of the order.
        for (int variant = 0; variant < 3; ++variant) {
          agent::TableQuery q;
          q.columns = {prop("score"), prop("name"), prop("group"), prop("flag"), prop("count")};
          q.limit = 1 + rng() % 37;
          const agent::ColumnRef key = variant == 1 ? prop("score") : degree(agent::DegreeDirection::Out);
          if (variant > 0) q.order_by = agent::OrderBy{key, rng() % 2 == 0};
          // Brute force: the full order.
          std::vector<std::uint32_t> want = m.nodes();
          std::uint64_t nulls = 0;
          if (q.order_by) {
            const bool desc = q.order_by->descending;
            std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
              const double va = truth(g, key, a), vb = truth(g, key, b);
              // When one of the two is missing the other goes first whatever the direction: for a
              // = 5 and b = NaN the result is true, for the reverse false. Letting NaN reach the
              // key comparison would put it at one end or the other depending on desc.
              if (std::isnan(va) != std::isnan(vb)) return std::isnan(vb);
              if (!std::isnan(va) && query::total_order_key(va) != query::total_order_key(vb))
                return desc ? total_less(vb, va) : total_less(va, vb);
              return a < b;
            });
            for (auto node : want) nulls += std::isnan(truth(g, key, node));
          }
          std::vector<std::string> got;
          std::optional<std::string> cursor;
          std::size_t pages = 0;
          do {
            // Nothing but the cursor changes between pages, since a cursor is refused once the
            // query around it differs.
            q.cursor = cursor;
            auto d = query::run_query(*datasets_[k], frozen, q, {}, results_);
            ASSERT_TRUE(d) << d.error().message;
            EXPECT_EQ(d->total, want.size());
            EXPECT_EQ(d->nulls, nulls);
            EXPECT_EQ(d->columns, (std::vector<std::string>{"id", "label", "score", "name", "group", "flag", "count"}));
            for (const auto& row : d->rows) {
              ASSERT_EQ(row.size(), 7u);
              got.push_back(id_of(row[0]));
              // The label column is the name property.
              EXPECT_EQ(row[1], row[3]);
            }
            EXPECT_EQ(d->truncated, d->next_cursor.has_value());
            if (d->next_cursor) {
              EXPECT_EQ(d->rows.size(), *q.limit);
              // Repeating a page with its cursor gives it again: cursors are not consumed.
              auto again = query::run_query(*datasets_[k], frozen, q, {}, results_);
              ASSERT_TRUE(again);
              EXPECT_EQ(again->rows, d->rows);
            }
            cursor = d->next_cursor;
            ++pages;
          } while (cursor && pages < 10000);
          std::vector<std::string> want_ids;
          for (auto node : want) want_ids.push_back(std::to_string(node));
          EXPECT_EQ(got, want_ids) << "variant " << variant;
        }
      });
}

TEST_F(QueryBrute, CellsCarryTheGeneratorsValues) {
  const Spec& g = *specs_[0];
  auto s = scope::create_scope(*datasets_[0], {"scp_a", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
  ASSERT_TRUE(s);
  // A limit of 1000 takes in all of the at most 239 nodes, and without an order row i of the page
  // is node i, which the loop below relies on.
  agent::TableQuery q{{prop("score"), prop("count"), prop("group"), prop("flag")}, std::nullopt, 1000, std::nullopt};
  auto d = query::run_query(*datasets_[0], **s, q, {}, results_);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->rows.size(), g.n);
  for (std::uint32_t i = 0; i < g.n; ++i) {
    const auto& row = d->rows[i];
    EXPECT_EQ(row[2], query::number_cell(truth(g, prop("score"), i)));
    // The generator's columns are read by position: 1 is count, 3 group and 4 flag. Reordering its
    // properties would make these checks read the wrong kind of value.
    const PV& count = g.props[1].cells[i];
    if (count.kind() == PV::Kind::Null) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(row[3]));
    } else if (std::llabs(count.as_i64()) > 9007199254740991) {
      // Beyond 2^53 a double would round: the exact digits travel as text.
      EXPECT_EQ(row[3], agent::Cell(std::to_string(count.as_i64())));
    } else {
      EXPECT_EQ(row[3], agent::Cell(static_cast<double>(count.as_i64())));
    }
    const PV& group = g.props[3].cells[i];
    EXPECT_EQ(row[4], group.kind() == PV::Kind::Null ? query::null_cell() : agent::Cell(std::string(group.as_str())));
    const PV& flag = g.props[4].cells[i];
    EXPECT_EQ(row[5], flag.kind() == PV::Kind::Null ? query::null_cell()
                                                    : agent::Cell(std::string(flag.as_bool() ? "true" : "false")));
  }
}

TEST_F(QueryBrute, NeighboursInScopeOrderedWithTies) {
  for_each_scope(
      17, [&](std::size_t k, const Spec& g, const Model& m, const scope::FrozenScope& frozen, std::mt19937& rng) {
        for (int probe = 0; probe < 15; ++probe) {
          const std::uint32_t node = rng() % g.n;
          const agent::Direction dir = static_cast<agent::Direction>(rng() % 3);
          const bool ordered = rng() % 2 == 0;
          agent::NeighborsQuery q{std::to_string(node), dir, 1000, std::nullopt, std::nullopt};
          if (ordered) q.order_by = prop("score");
          auto d = query::run_query(*datasets_[k], frozen, q, {}, results_);
          if (!m.node_in[node]) {
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error().code, agent::ErrorCode::ScopeMismatch);
            continue;
          }
          ASSERT_TRUE(d) << d.error().message;
          // Brute force: out rows then in rows, each in edge-row order (the CSR lists a
          // node's edges ascending); an undirected dataset's edges, found from either side,
          // once each in edge-row order and without a direction.
          struct Row {
            std::uint32_t other, edge;
            bool out;
          };
          std::vector<Row> rows;
          // Here a loop meets the condition once and gives one row, its other end being the node
          // itself; in a directed bundle asked for both sides the two loops below give it twice.
          if (!g.directed) {
            for (std::uint32_t e = 0; e < g.edges.size(); ++e)
              if ((g.edges[e].s == node || g.edges[e].t == node) && m.edge_in[e])
                rows.push_back({g.edges[e].s == node ? g.edges[e].t : g.edges[e].s, e, true});
          }
          if (dir != agent::Direction::In && g.directed)
            for (std::uint32_t e = 0; e < g.edges.size(); ++e)
              if (g.edges[e].s == node && m.edge_in[e]) rows.push_back({g.edges[e].t, e, true});
          if (dir != agent::Direction::Out && g.directed)
            for (std::uint32_t e = 0; e < g.edges.size(); ++e)
              if (g.edges[e].t == node && m.edge_in[e]) rows.push_back({g.edges[e].s, e, false});
          if (ordered) {
            // The sort must be stable: a directed loop appears as an out row and an in row with
            // the same neighbour and edge, so the comparator sees them as equal and their
            // gathering order, out first, has to survive.
            std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
              const double va = truth(g, prop("score"), a.other), vb = truth(g, prop("score"), b.other);
              if (std::isnan(va) != std::isnan(vb)) return std::isnan(vb);
              if (!std::isnan(va) && query::total_order_key(va) != query::total_order_key(vb))
                return total_less(vb, va);
              return a.edge < b.edge;
            });
          }
          ASSERT_EQ(d->rows.size(), rows.size());
          EXPECT_EQ(d->total, rows.size());
          for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(id_of(d->rows[r][0]), std::to_string(rows[r].other));
            if (g.directed) {
              EXPECT_EQ(d->rows[r][2], agent::Cell(std::string(rows[r].out ? "out" : "in")));
            }
            // Without the direction column of a directed dataset the edge row moves from index 3
            // to 2.
            EXPECT_EQ(d->rows[r][g.directed ? 3 : 2], agent::Cell(std::to_string(rows[r].edge)));
          }
        }
      });
}

TEST_F(QueryBrute, LabelSearchFindsTheOneNodeOrListsCandidates) {
  const std::string needles[] = {"alpha", "ALPHA", "Alpha",    "alp", "beta", "gamma",  "al-pha",
                                 "ωMEGA", "bet",   "alphabet", "zzz", "",     "alpha0", "a"};
  for (std::size_t k = 0; k < specs_.size(); ++k) {
    const Spec& g = *specs_[k];
    auto s = scope::create_scope(*datasets_[k], {"scp_a", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    ASSERT_TRUE(s);
    std::vector<std::string> labels(g.n);
    // Kept apart from labels so that a node without a label is not mistaken for one with an empty
    // text.
    std::vector<bool> has(g.n, false);
    for (std::uint32_t i = 0; i < g.n; ++i) {
      const PV& v = g.props[2].cells[i];
      if (v.kind() == PV::Kind::Str) {
        labels[i] = std::string(v.as_str());
        has[i] = true;
      }
    }
    const auto fold = [](std::string_view t) { return utf8::ascii_lower(t); };
    // The generator's one non-ASCII letter pair.
    auto lower = [&](std::string t) {
      t = fold(std::move(t));
      // Both letters take two bytes in UTF-8, as do their small forms, so each replacement keeps
      // the length, and the loop ends when no capital is left.
      for (std::size_t p; (p = t.find("Ω")) != std::string::npos;) t.replace(p, 2, "ω");
      for (std::size_t p; (p = t.find("Μ")) != std::string::npos;) t.replace(p, 2, "μ");
      return t;
    };
    for (const auto& needle : needles) {
      std::vector<std::uint32_t> contains, exact;
      for (std::uint32_t i = 0; i < g.n; ++i) {
        if (!has[i]) continue;
        if (lower(labels[i]).find(lower(needle)) != std::string::npos) contains.push_back(i);
        // Exact means equal after folding A–Z. "ALPHA" is an exact match for the label "alpha",
        // but "ωMEGA" is not one for a label that begins with the capital Ω.
        if (fold(labels[i]) == fold(needle) && labels[i].size() == needle.size()) exact.push_back(i);
      }
      auto d = query::run_query(*datasets_[k], **s, agent::NodeQuery{std::nullopt, needle, {}}, {}, results_);
      std::optional<std::uint32_t> want;
      // One exact match wins however many labels contain the needle. With two or more exact
      // matches want stays empty, and a lone containing label counts only when no exact one
      // exists.
      if (exact.size() == 1) want = exact[0];
      if (exact.empty() && contains.size() == 1) want = contains[0];
      if (want) {
        ASSERT_TRUE(d) << needle << ": " << d.error().message;
        EXPECT_EQ(d->rows[0][1], agent::Cell(std::to_string(*want))) << needle;
      } else if (contains.empty()) {
        ASSERT_FALSE(d) << needle;
        EXPECT_EQ(d.error().message, "no node label contains `" + needle + "`");
      } else {
        ASSERT_FALSE(d) << needle;
        EXPECT_EQ(d.error().code, agent::ErrorCode::AmbiguousNode) << needle;
        // The error lists at most 20 candidates. With 3 exact and 60 containing matches the
        // expression below gives max(3, min(50, 60)) = 50 and then 20; with 2 exact and 5
        // containing it gives 5.
        const auto& cands = d.error().details->find("candidates")->as_array();
        EXPECT_EQ(cands.size(),
                  std::min<std::size_t>(20, std::max(exact.size(), std::min<std::size_t>(50, contains.size()))));
        // Every exact match the search saw is among the candidates.
        std::set<std::string> ids;
        for (const auto& c : cands) ids.insert(c.find("id")->as_string());
        for (std::size_t e = 0; e < std::min<std::size_t>(2, exact.size()); ++e)
          EXPECT_TRUE(ids.count(std::to_string(exact[e]))) << needle;
      }
    }
  }
}

}  // namespace
}  // namespace zorva::control
