// The parts of the community-first layout: disc radii, pieces, distances, the stress
// layout of a piece, overlap removal, the focus-and-context map, the fit into a disc and
// the radial pull.
#include "community/community.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zorva::layout {
namespace {

TEST(CommunityLocalRow, KeepsMembersAsLocalIndicesInNeighbourOrder) {
  const std::vector<std::uint32_t> members{2, 5, 9, 14};
  struct Case {
    std::vector<std::uint32_t> neighbours;
    graph::Row expected;
  };
  const std::vector<Case> cases{
      {{14, 3, 2, 9, 9}, {{3, 1.0f}, {0, 1.0f}, {2, 1.0f}, {2, 1.0f}}},
      {{0, 1, 100}, {}},  // all outside: empty row
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(community::local_row(c.neighbours, members), c.expected);
  const std::vector<std::uint32_t> one{7};
  const std::vector<std::uint32_t> nb{6, 7, 8};
  EXPECT_EQ(community::local_row(nb, one), (graph::Row{{0, 1.0f}}));
}

TEST(CommunityOutShare, SharesOfOutgoingEntries) {
  // Node 0: out 2, in 0; node 1: out 0, in 0; node 2: out 1, in 3.
  const std::vector<std::uint64_t> out{0, 2, 2, 3};
  const std::vector<std::uint64_t> in{0, 0, 0, 3};
  EXPECT_EQ(community::out_share(out, in, 0), (std::pair<float, float>{1.0f, 2.0f}));
  EXPECT_EQ(community::out_share(out, in, 1), (std::pair<float, float>{0.5f, 0.0f}));
  EXPECT_EQ(community::out_share(out, in, 2), (std::pair<float, float>{0.25f, 4.0f}));
}

using community::CommunityGraph;

float dist(const Position& a, const Position& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Community graph from an undirected edge list (both directions stored) and member counts.
CommunityGraph graph_of(const std::vector<double>& sizes, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& arcs,
                        float spread = 1.0f) {
  CommunityGraph g;
  g.size = sizes;
  std::vector<std::vector<std::uint32_t>> rows(sizes.size());
  for (const auto& [a, b] : arcs) {
    rows[a].push_back(b);
    rows[b].push_back(a);
  }
  for (const auto& r : rows) {
    g.neighbours.insert(g.neighbours.end(), r.begin(), r.end());
    g.offsets.push_back(g.neighbours.size());
  }
  for (const double s : sizes) g.radius.push_back(community::disc_radius(s, spread));
  return g;
}

// The first overlapping pair "a b", or empty; touching discs (within rounding) pass.
std::string first_overlap(std::span<const Position> p, std::span<const float> r) {
  for (std::size_t a = 0; a < p.size(); ++a) {
    for (std::size_t b = a + 1; b < p.size(); ++b) {
      if (dist(p[a], p[b]) < (r[a] + r[b]) * (1.0f - 1e-4f)) {
        return std::to_string(a) + " " + std::to_string(b) + ": " + std::to_string(dist(p[a], p[b])) + " < " +
               std::to_string(r[a] + r[b]);
      }
    }
  }
  return "";
}

TEST(CommunityDiscRadius, FloorThenSpread) {
  struct Case {
    double size;
    float spread, expected;
  };
  const std::vector<Case> cases{
      {0.0, 1.0f, 0.5f},                           // an empty community keeps a disc
      {0.0, 2.0f, 1.0f},                           // the floor applies before the factor
      {M_PI, 1.0f, 1.0f},                          // area = size
      {100.0 * M_PI, 1.25f, 12.5f},                //
      {std::nan(""), 3.0f, 1.5f},                  // NaN root: the floor
      {0.5, 1.0f, 0.5f},                           // root 0.399 below the floor
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(community::disc_radius(c.size, c.spread), c.expected) << c.size;
}

TEST(CommunityPieces, ConnectedPiecesLargestFirst) {
  struct Case {
    const char* name;
    std::vector<double> sizes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs;
    std::vector<std::vector<std::uint32_t>> expected;
  };
  const std::vector<Case> cases{
      {"chain and pair", {1, 5, 1, 1, 9}, {{4, 2}, {0, 3}, {3, 1}}, {{2, 4}, {0, 1, 3}}},
      // Equal sums: the piece with the smaller first community first.
      {"ties", {2, 2, 1, 1, 3}, {{2, 3}}, {{4}, {0}, {1}, {2, 3}}},
      {"loop only", {1, 1}, {{1, 1}}, {{0}, {1}}},
      {"none", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(community::pieces(graph_of(c.sizes, c.arcs)), c.expected) << c.name;
}

TEST(CommunityPieceDistances, TouchingDiscsAlongShortestChains) {
  // Radii 0.5 (size 0), 1 (size pi), 2 (size 4 pi). Chain 0-1-2 plus a long way 0-3-2.
  const CommunityGraph g = graph_of({0, M_PI, 4 * M_PI, 4 * M_PI}, {{0, 1}, {1, 2}, {0, 3}, {3, 2}});
  const std::vector<std::uint32_t> all{0, 1, 2, 3};
  EXPECT_EQ(community::piece_distances(g, 0, all), (std::vector<float>{0.0f, 1.5f, 4.5f, 2.5f}));
  // Members outside the given list are not walked through.
  const std::vector<std::uint32_t> part{0, 2, 3};
  EXPECT_EQ(community::piece_distances(g, 0, part), (std::vector<float>{0.0f, 6.5f, 2.5f}));
  const std::vector<std::uint32_t> cut{0, 2};
  EXPECT_EQ(community::piece_distances(g, 0, cut), (std::vector<float>{0.0f, INFINITY}));
}

TEST(CommunityOverlaps, NoDiscOverlapsAfterRemoval) {
  struct Case {
    const char* name;
    std::vector<Position> positions;
    std::vector<float> radii;
  };
  std::vector<Case> cases;
  {
    Case same{"forty equal discs on one point", std::vector<Position>(40, Position{3.0f, -2.0f}),
              std::vector<float>(40, 1.0f)};
    cases.push_back(same);
  }
  {
    // A few big discs among many small ones: the big ones are compared with every disc.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(-6.0f, 6.0f), size(0.5f, 1.5f);
    Case mixed{"big and small discs in a heap", {}, {}};
    for (int i = 0; i < 150; ++i) {
      mixed.positions.push_back(Position{at(rng), at(rng)});
      mixed.radii.push_back(i % 37 == 0 ? 9.0f : size(rng));
    }
    cases.push_back(mixed);
  }
  {
    // A hub disc with many leaves that all want to touch it.
    Case star{"star", {Position{0.0f, 0.0f}}, {4.0f}};
    for (int i = 0; i < 60; ++i) {
      const float a = 0.1f * static_cast<float>(i % 7);
      star.positions.push_back(Position{4.5f * std::cos(a), 4.5f * std::sin(a)});
      star.radii.push_back(0.5f + 0.01f * static_cast<float>(i));
    }
    cases.push_back(star);
  }
  cases.push_back(Case{"far apart", {Position{0.0f, 0.0f}, Position{1e30f, -1e30f}}, {1.0f, 1.0f}});
  for (Case& c : cases) {
    const std::vector<Position> before = c.positions;
    const std::uint32_t rounds = community::remove_overlaps(c.positions, c.radii);
    EXPECT_LE(rounds, 60u) << c.name;
    EXPECT_EQ(first_overlap(c.positions, c.radii), "") << c.name;
    // The same input gives the same output.
    std::vector<Position> again = before;
    community::remove_overlaps(again, c.radii);
    EXPECT_EQ(again, c.positions) << c.name;
  }
}

TEST(CommunityOverlaps, EqualCentresSplitAlongTheirAngleAndLargerDiscMovesLess) {
  std::vector<Position> p{Position{1.0f, 1.0f}, Position{1.0f, 1.0f}};
  const std::vector<float> r{2.0f, 1.0f};
  EXPECT_EQ(community::remove_overlaps(p, r), 2u);  // the second round moves nothing
  const float q = 13.0f;                            // 7 * 0 + 13 * 1 radians
  EXPECT_NEAR(p[1][0] - p[0][0], 3.0f * std::cos(q), 1e-4);
  EXPECT_NEAR(p[1][1] - p[0][1], 3.0f * std::sin(q), 1e-4);
  // Shares by area: the small disc takes 4/5 of the move.
  EXPECT_NEAR(dist(p[0], Position{1.0f, 1.0f}), 0.6f, 1e-4);
  EXPECT_NEAR(dist(p[1], Position{1.0f, 1.0f}), 2.4f, 1e-4);
}

TEST(CommunityStressPiece, JoinedDiscsTouchAndNothingOverlaps) {
  // Two communities joined by an arc end touching.
  const CommunityGraph two = graph_of({M_PI, 4 * M_PI}, {{0, 1}});
  const std::vector<std::uint32_t> both{0, 1};
  for (const std::uint32_t epochs : {1u, 60u}) {
    const auto pl = community::stress_piece(two, epochs, 7, 0, both);
    EXPECT_NEAR(dist(pl.positions[0], pl.positions[1]), 3.0f, 1e-4) << epochs;
    EXPECT_EQ(pl.radii, (std::vector<float>{1.0f, 2.0f}));
  }
  // A ring of twelve equal communities: neighbours about touching, the ring open.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs;
  for (std::uint32_t i = 0; i < 12; ++i) arcs.emplace_back(i, (i + 1) % 12);
  const CommunityGraph ring = graph_of(std::vector<double>(12, M_PI), arcs);
  std::vector<std::uint32_t> all(12);
  for (std::uint32_t i = 0; i < 12; ++i) all[i] = i;
  const auto pl = community::stress_piece(ring, 60, 3, 0, all);
  EXPECT_EQ(first_overlap(pl.positions, pl.radii), "");
  for (std::uint32_t i = 0; i < 12; ++i) {
    EXPECT_LT(dist(pl.positions[i], pl.positions[(i + 1) % 12]), 2.6f) << i;
    EXPECT_GT(dist(pl.positions[i], pl.positions[(i + 6) % 12]), 5.0f) << i;
  }
  // Without epochs the pivot-distance start is only cleared of overlaps.
  const auto start = community::stress_piece(ring, 0, 3, 0, all);
  EXPECT_EQ(first_overlap(start.positions, start.radii), "");
  EXPECT_NE(start.positions, pl.positions);
  // The piece's position in the order is its seed.
  EXPECT_NE(community::stress_piece(ring, 60, 3, 1, all).positions, pl.positions);
  EXPECT_EQ(community::stress_piece(ring, 60, 3, 0, all).positions, pl.positions);
}

TEST(CommunityPlacement, PiecesPackedWithoutOverlapAndFocusShrinksTheRim) {
  // Three pieces: a random graph of 80 communities, a pair and a singleton.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> pick(0, 79);
  std::uniform_real_distribution<double> size(1.0, 400.0);
  std::vector<double> sizes;
  for (int i = 0; i < 83; ++i) sizes.push_back(size(rng));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs;
  for (std::uint32_t i = 1; i < 80; ++i) arcs.emplace_back(i, pick(rng) % i);  // a tree keeps it one piece
  for (int i = 0; i < 60; ++i) arcs.emplace_back(pick(rng), pick(rng));
  arcs.emplace_back(80, 81);
  const CommunityGraph g = graph_of(sizes, arcs, 1.25f);

  const auto flat = community::place_communities(g, 60, false, 1, nullptr);
  EXPECT_EQ(flat.pieces, 3u);
  EXPECT_EQ(flat.radii, g.radius);
  EXPECT_EQ(first_overlap(flat.centres, flat.radii), "");

  const auto focus = community::place_communities(g, 60, true, 1, nullptr);
  EXPECT_EQ(focus.pieces, 3u);
  // The pair and the singleton keep their radii; the big piece's discs shrink, the outer
  // ones the most.
  for (const std::uint32_t c : {80u, 81u, 82u}) EXPECT_EQ(focus.radii[c], g.radius[c]) << c;
  std::size_t shrunk = 0;
  for (std::uint32_t c = 0; c < 80; ++c) {
    EXPECT_LE(focus.radii[c], g.radius[c]) << c;
    EXPECT_GE(focus.radii[c], 0.02f * g.radius[c] * (1.0f - 1e-6f)) << c;
    shrunk += focus.radii[c] < 0.9f * g.radius[c] ? 1 : 0;
  }
  EXPECT_GT(shrunk, 10u);
}

TEST(CommunityFocus, CentresStayInsideTheRimRadius) {
  std::vector<Position> p{Position{0.0f, 0.0f}, Position{3.0f, 4.0f}, Position{-10.0f, 0.0f}};
  std::vector<float> r{1.0f, 1.0f, 2.0f};
  community::focus_and_context(p, r);
  const float R = 12.0f;  // |(-10, 0)| + 2
  EXPECT_EQ(p[0], (Position{0.0f, 0.0f}));
  EXPECT_EQ(r[0], 1.0f);
  const float t1 = std::tanh(5.0f / 6.0f);
  EXPECT_NEAR(std::hypot(p[1][0], p[1][1]), R * t1, 1e-4);
  EXPECT_NEAR(p[1][1] / p[1][0], 4.0f / 3.0f, 1e-5);  // direction kept
  EXPECT_NEAR(r[1], 1.0f - t1 * t1, 1e-6);
  EXPECT_LT(std::hypot(p[2][0], p[2][1]), R);
}

TEST(CommunityFit, NinetyFifthPercentileOnTheRim) {
  // Two members: both on the rim, opposite.
  std::vector<Position> two{Position{5.0f, 5.0f}, Position{7.0f, 5.0f}};
  community::fit_to_disc(two, 3.0f);
  EXPECT_EQ(two, (std::vector<Position>{Position{-3.0f, 0.0f}, Position{3.0f, 0.0f}}));
  // One member: the centre.
  std::vector<Position> one{Position{4.0f, -1.0f}};
  community::fit_to_disc(one, 3.0f);
  EXPECT_EQ(one, (std::vector<Position>{Position{0.0f, 0.0f}}));
  // Forty members on a line plus two outliers: 95 % inside, the mean on the centre.
  std::vector<Position> many;
  for (int i = 0; i < 40; ++i) many.push_back(Position{static_cast<float>(i % 20) - 9.5f, static_cast<float>(i / 20)});
  many.push_back(Position{100.0f, 0.5f});
  many.push_back(Position{-100.0f, 0.5f});
  community::fit_to_disc(many, 2.0f);
  std::size_t inside = 0;
  float mx = 0.0f, my = 0.0f;
  for (const Position& q : many) {
    inside += std::hypot(q[0], q[1]) <= 2.0f * (1.0f + 1e-5f) ? 1 : 0;
    mx += q[0];
    my += q[1];
  }
  EXPECT_EQ(inside, 40u);
  EXPECT_NEAR(mx, 0.0f, 1e-3);
  EXPECT_NEAR(my, 0.0f, 1e-3);
  std::vector<Position> none;
  community::fit_to_disc(none, 1.0f);
}

TEST(CommunityRadialPull, RadiusByRole) {
  // Node k has role roles[k]; members are nodes 0..4.
  const std::vector<float> roles{1.0f, 0.0f, 0.5f, 2.0f, -1.0f};
  const std::vector<std::uint32_t> members{0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    float strength;
    std::vector<float> expected;  // distance from the centre
  };
  const std::vector<Case> cases{
      {"full pull", 1.0f, {4.0f, 0.0f, std::sqrt(0.5f) * 4.0f, 4.0f, 0.0f}},
      {"no pull", 0.0f, {1.0f, 2.0f, 1.0f, 0.0f, 3.0f}},
      {"half", 0.5f, {2.5f, 1.0f, std::sqrt(0.5f) * 2.0f + 0.5f, 2.0f, 1.5f}},
  };
  for (const Case& c : cases) {
    std::vector<Position> p{Position{1.0f, 0.0f}, Position{0.0f, 2.0f}, Position{-1.0f, 0.0f}, Position{0.0f, 0.0f},
                            Position{0.0f, -3.0f}};
    community::radial_pull(p, members, roles, 4.0f, c.strength);
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(std::hypot(p[k][0], p[k][1]), c.expected[k], 1e-5) << c.name << k;
    // Directions are kept; a node on the centre leaves along the golden angle of its index.
    if (c.strength > 0.0f) {
      EXPECT_NEAR(std::atan2(p[3][1], p[3][0]), std::remainder(3.0f * 2.399963f, 2 * M_PI), 1e-5);
    }
    EXPECT_NEAR(p[1][0], 0.0f, 1e-6) << c.name;
  }
}

TEST(CommunityDepthRole, UpstreamOnTheRim) {
  struct Case {
    double depth, top;
    float expected;
  };
  const std::vector<Case> cases{
      {0.0, 4.0, 1.0f}, {4.0, 4.0, 0.0f}, {1.0, 4.0, 0.75f}, {-1.0, 4.0, 0.5f}, {std::nan(""), 4.0, 0.5f}, {1.0, 1.0, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(community::depth_role(c.depth, c.top), c.expected) << c.depth;
}

}  // namespace
}  // namespace zorva::layout
