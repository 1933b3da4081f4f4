// The packet builder and the label reader serve only the newest of the requests waiting,
// shown with slow fakes held in their first request while more queue up.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "workbench_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/long_texts.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/shown.h"

namespace zorva::workbench::jobs {
namespace {

using namespace std::chrono_literals;
namespace at = testkit;

// A fake that holds its first call until the test opens it, and records every call.
class SlowFake {
 public:
  void call(std::uint64_t id) {
    std::unique_lock l(m_);
    calls_.push_back(id);
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void wait_for_calls(std::size_t n) {
    std::unique_lock l(m_);
    ASSERT_TRUE(cv_.wait_for(l, 30s, [&] { return calls_.size() >= n; }));
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }
  std::vector<std::uint64_t> calls() {
    std::lock_guard l(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::uint64_t> calls_;
  bool open_ = false;
};

JobMessage next(JobReceiver& rx) {
  auto m = rx.receive_for(30s);
  EXPECT_TRUE(m) << "no message within 30 s";
  return m ? std::move(*m) : JobMessage{msg::JobEnded{}};
}

TEST(PacketBuilder, BuildsOnlyTheNewestOfTheRequestsWaiting) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  auto packet_channel = make_channel<PacketJob>();
  auto& ptx = packet_channel.first;
  auto& prx = packet_channel.second;
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  SlowFake fake;
  std::thread worker([&, requests = std::move(prx), sender = tx]() mutable {
    view_packet(std::move(requests), sender, in_flight, [&](const PacketJob& job) {
      fake.call(job.request.node_budget);
      render::scene::Packet p;
      p.zoom = static_cast<double>(job.request.node_budget);
      return p;
    });
  });
  const auto request = [&](std::uint64_t id) {
    PacketJob job;
    job.request.node_budget = id;
    in_flight->fetch_add(1);
    ptx.send(std::move(job));
  };
  request(1);
  fake.wait_for_calls(1);
  for (std::uint64_t id = 2; id <= 6; ++id) request(id);  // five requests while the first builds
  fake.open();
  const auto first = next(rx), second = next(rx);
  EXPECT_EQ(std::get<msg::PacketReady>(first).packet->zoom, 1.0);
  EXPECT_EQ(std::get<msg::PacketReady>(second).packet->zoom, 6.0);
  ptx = Sender<PacketJob>();  // the window is dropped: the worker ends at its next receive
  worker.join();
  EXPECT_EQ(fake.calls(), (std::vector<std::uint64_t>{1, 6}));
  EXPECT_EQ(in_flight->load(), 0u);
  EXPECT_EQ(rx.pending(), 0u);
}

TEST(PacketBuilder, AFailedBuildIsLoggedAndTheNextViewIsBuilt) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  auto packet_channel = make_channel<PacketJob>();
  auto& ptx = packet_channel.first;
  auto& prx = packet_channel.second;
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(2);
  int calls = 0;
  std::thread worker([&, requests = std::move(prx), sender = tx]() mutable {
    view_packet(std::move(requests), sender, in_flight, [&](const PacketJob&) {
      if (++calls == 1) throw std::bad_alloc();
      return render::scene::Packet{};
    });
  });
  ptx.send(PacketJob{});
  // Sent once the first build has been taken, so that both are built.
  ASSERT_TRUE(testkit::wait_until([&] { return in_flight->load() != 2; }));
  ptx.send(PacketJob{});
  EXPECT_TRUE(std::holds_alternative<msg::PacketReady>(next(rx)));
  // The window goes: the next packet cannot be delivered and the worker ends.
  rx = JobReceiver();
  in_flight->fetch_add(1);
  ptx.send(PacketJob{});
  worker.join();
  EXPECT_EQ(calls, 3);
}

TEST(LabelReader, ReadsOnlyTheNewestRequestAndHandsBackWhatItPassedOver) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  auto label_channel = make_channel<LabelRequest>();
  auto& ltx = label_channel.first;
  auto& lrx = label_channel.second;
  SlowFake fake;
  std::vector<std::vector<std::uint32_t>> unread_seen;
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(4);
  std::thread worker([&, requests = std::move(lrx)]() mutable {
    label_reader(std::move(requests), in_flight, [&](const LabelRequest& r, std::vector<std::uint32_t> unread) {
      fake.call(r.nodes.front());
      unread_seen.push_back(unread);
      msg::LabelTexts texts;
      for (auto v : r.nodes) texts.labels.emplace_back(v, std::to_string(v));
      texts.unread = std::move(unread);
      r.sender.send(JobMessage{std::move(texts)});
    });
  });
  ltx.send(LabelRequest{tx, {10, 11}, nullptr, 0});
  fake.wait_for_calls(1);
  ltx.send(LabelRequest{tx, {20, 21}, nullptr, 0});
  ltx.send(LabelRequest{tx, {30, 21, 22}, nullptr, 0});
  ltx.send(LabelRequest{tx, {40, 22, 23}, nullptr, 0});
  fake.open();
  (void)next(rx);
  const auto last = std::get<msg::LabelTexts>(next(rx));
  ltx = Sender<LabelRequest>();
  worker.join();
  EXPECT_EQ(fake.calls(), (std::vector<std::uint64_t>{10, 40}));
  ASSERT_EQ(last.labels.size(), 3u);
  EXPECT_EQ(last.labels[0].first, 40u);
  // The nodes of the three passed-over requests that the newest does not read.
  EXPECT_EQ(last.unread, (std::vector<std::uint32_t>{20, 21, 30}));
  EXPECT_TRUE(unread_seen.front().empty());
  EXPECT_EQ(in_flight->load(), 0u) << "every request taken, read or passed over, is no longer in flight";
}

TEST(LabelReader, ReadsLabelsOfABundleInRequestOrderWithNulls) {
  at::TempDir dir;
  at::TestGraph g = at::plain(6, true, {{0, 1}});
  g.node_props.push_back(at::label_prop({"a", std::nullopt, "c", "d", std::nullopt, "f"}));
  auto ds = at::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  read_labels(LabelRequest{tx, {5, 1, 0, 4}, ds, 0}, {9});
  const auto texts = std::get<msg::LabelTexts>(next(rx));
  using Label = std::pair<std::uint32_t, std::optional<std::string>>;
  EXPECT_EQ(texts.labels, (std::vector<Label>{{5, "f"}, {1, std::nullopt}, {0, "a"}, {4, std::nullopt}}));
  EXPECT_EQ(texts.unread, (std::vector<std::uint32_t>{9}));
  // A shard that no longer reads: the error notice.
  at::write_text(ds->node_props.folder.full(ds->node_props.shards.at(0).path), "not a shard");
  read_labels(LabelRequest{tx, {0}, ds, 0});
  const auto error = std::get<msg::Error>(next(rx));
  EXPECT_TRUE(error.text.starts_with("labels: ")) << error.text;
}

// Labels of 1 MiB each are read no longer than the window shows them: what a request of
// shown nodes holds is bounded by its nodes, not by the bytes of their texts.
TEST(LabelReader, LongLabelsAreReadNoLongerThanShown) {
  const std::vector<std::string> texts = at::long_texts(kShownBytes);
  std::vector<std::optional<std::string>> labels(texts.begin(), texts.end());
  labels.push_back(std::nullopt);
  for (int copy = 0; copy < 4; ++copy) labels.insert(labels.end(), texts.begin() + 3, texts.end());
  const auto n = static_cast<std::uint32_t>(labels.size());
  at::TempDir dir;
  at::TestGraph g = at::plain(n, true, {{0, 1}});
  g.node_props.push_back(at::text_prop("label", store::schema::PropType::Kind::Utf8, labels));
  auto ds = at::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  auto results = make_channel<JobMessage>();
  std::vector<std::uint32_t> nodes(n);
  for (std::uint32_t v = 0; v < n; ++v) nodes[v] = v;
  std::uint64_t held = 0;
  {
    const testkit::HeapPeak peak;
    read_labels(LabelRequest{results.first, nodes, ds, 0});
    held = peak.bytes();
  }
  const auto got = std::get<msg::LabelTexts>(next(results.second));
  ASSERT_EQ(got.labels.size(), n);
  for (std::uint32_t v = 0; v < n; ++v) {
    ASSERT_EQ(got.labels[v].first, v);
    if (!labels[v]) {
      EXPECT_EQ(got.labels[v].second, std::nullopt) << v;
      continue;
    }
    at::expect_cut(*labels[v], got.labels[v].second, kShownBytes, fmt::format("node {}", v));
  }
  if (!testkit::HeapPeak::available()) return;
  // Each text at most twice (read, then sent) beside the lists and the shard's records.
  EXPECT_LE(held, 2 * std::uint64_t{n} * (kShownBytes + 64) + (std::uint64_t{256} << 10));
}

// A bundle replaced under the window as a re-import swaps one in (its old folder moved away
// and emptied): the shards the labels need are gone, and the notice says the bundle was
// replaced rather than naming a shard that is not there.
TEST(LabelReader, SaysABundleReplacedUnderItWasReplaced) {
  at::TempDir dir;
  at::TestGraph g = at::plain(3, true, {{0, 1}});
  g.node_props.push_back(at::label_prop({"a", "b", "c"}));
  const auto bundle = dir / "g.zorva";
  auto ds = at::build_graph(bundle, g);
  ASSERT_TRUE(ds);
  std::filesystem::rename(bundle, dir / "g.old");
  std::filesystem::remove_all(dir / "g.old" / "props");
  ASSERT_TRUE(at::build_graph(bundle, g));
  auto results = make_channel<JobMessage>();
  read_labels(LabelRequest{results.first, {0}, ds, 0});
  const auto error = std::get<msg::Error>(next(results.second));
  EXPECT_EQ(error.text, "labels: " + bundle.string() +
                            " is no longer the bundle that was opened (it was replaced, moved or removed since); open it "
                            "again to work on what is there now");
}

// What the window does with the reader's answers: nodes passed over are asked for again,
// and labels read for the dataset open before are not this one's.
class WindowLabels : public workbench::testing::WindowTest {};

TEST_F(WindowLabels, PassedOverNodesAreAskedAgainAndAnotherDatasetsLabelsDropped) {
  open(small_bundle());
  auto& v = *state_->view;
  v.style.label_field.reset();  // no new requests meanwhile
  v.label_cache.clear();
  v.labels_pending = {1, 2, 3};
  state_->job_tx.send(JobMessage{msg::LabelTexts{{{1, "one"}}, {2}, v.dataset}});
  auto earlier = store::dataset::open(v.dataset->path);
  ASSERT_TRUE(earlier);
  state_->job_tx.send(JobMessage{
      msg::LabelTexts{{{3, "other"}}, {}, std::make_shared<const store::dataset::Dataset>(std::move(*earlier))}});
  ASSERT_TRUE(state::tick(*state_));
  EXPECT_EQ(v.label_cache.at(1), "one");
  EXPECT_FALSE(v.label_cache.count(3));
  EXPECT_EQ(v.labels_pending, (std::unordered_set<std::uint32_t>{3}));
}

}  // namespace
}  // namespace zorva::workbench::jobs
