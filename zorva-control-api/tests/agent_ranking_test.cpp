// Top-k ranking order and selection, and the digest that tells a jobs wait that something
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "zorva/control-api/agent/jobs.h"
#include "zorva/control-api/agent/ranking.h"

namespace zorva::agent {
namespace {

using query::Candidate;

std::vector<std::uint32_t> ranked_nodes(std::vector<Candidate> c, bool ascending) {
  std::sort(c.begin(), c.end(), [&](const Candidate& a, const Candidate& b) { return query::ranks_before(a, b, ascending); });
  std::vector<std::uint32_t> out;
  for (const auto& x : c) out.push_back(x.node);
  return out;
}

TEST(AgentRanking, Order) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Candidate> c = {{1.0, 4}, {1.0, 2}, {-0.0, 7}, {0.0, 3}, {inf, 9}, {-inf, 1}, {2.5, 0}};
  EXPECT_EQ(ranked_nodes(c, false), (std::vector<std::uint32_t>{9, 0, 2, 4, 3, 7, 1}));
  EXPECT_EQ(ranked_nodes(c, true), (std::vector<std::uint32_t>{1, 7, 3, 2, 4, 0, 9}));
}

TEST(AgentRanking, SelectionKeepsTheBest) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 1 + rng() % 300;
    std::vector<Candidate> c(n);
    for (std::uint32_t i = 0; i < n; ++i) c[i] = {static_cast<double>(rng() % 17) - 8.0, i};
    // Adversarial inputs too: sorted and reverse-sorted runs of equal values.
    if (round % 3 == 1) std::sort(c.begin(), c.end(), [](auto& a, auto& b) { return a.value < b.value; });
    if (round % 3 == 2) std::reverse(c.begin(), c.end());
    const bool ascending = rng() & 1;
    const std::size_t k = 1 + rng() % n;
    auto expected = ranked_nodes(c, ascending);
    expected.resize(k);
    std::vector<Candidate> s = c;
    query::select_top_k(s, k - 1, ascending);
    s.resize(k);
    EXPECT_EQ(ranked_nodes(s, ascending), expected) << "n " << n << " k " << k;
  }
  std::vector<Candidate> all = {{3, 0}, {1, 1}, {2, 2}};
  query::select_top_k(all, 2, false);  // k equals n: nothing moves
  EXPECT_EQ(all[1].node, 1u);
}

TEST(AgentJobs, DigestSeesStatesAndStagesOnly) {
  auto p = progress::ProgressState::make("ppr");
  p->set_stage("iterating", 100, "iterations");
  const auto before = jobs::digest_entry("job_1", 2, p);
  EXPECT_EQ(before.text, "job_1:iterating");
  p->set_done(40);
  p->set_detail("residual 1e-3");
  EXPECT_EQ(jobs::digest_entry("job_1", 2, p), before);
  EXPECT_NE(jobs::digest_entry("job_1", 4, p), before);
  p->set_stage("publishing", std::nullopt, "");
  EXPECT_NE(jobs::digest_entry("job_1", 2, p), before);
  EXPECT_EQ(jobs::digest_entry("job_2", 0, nullptr).text, "job_2:");
}

}  // namespace
}  // namespace zorva::agent
