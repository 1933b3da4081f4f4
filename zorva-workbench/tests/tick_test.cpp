// The tick driven by hand-made job results, case by case; and every job kind's failure or
// cancellation handing back what its starter marked in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <filesystem>

#include "workbench_fixture.h"
#include "zorva/core/progress.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/regions.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/store/writer_lock.h"

namespace zorva::workbench::testing {
namespace {

namespace msg = jobs::msg;
using jobs::JobMessage;

// Each case starts with a dataset open and then feeds the window through its own job channel, so a
// hand-made message takes the same way through `state::tick` as one posted by a real job. `view()`
// and `scene_of()` need that open dataset; a case that closes it must look at `state_->view`
// itself.
class Tick : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    open(small_bundle());
  }
  // Dereferences without a check, so it may be called only while a dataset is open. The reference
  // must not be kept across `state_->view.reset()` or another `open()`.
  window::OpenView& view() { return *state_->view; }
  // Sends the message and runs one tick (not a whole frame).
  void deliver(JobMessage m) {
    // The message waits in the channel until the tick below takes it out. The tick answers true
    // when it had something to apply, so a message that was lost on the way fails here, in the
    // helper.
    state_->job_tx.send(std::move(m));
    EXPECT_TRUE(state::tick(*state_));
  }
  // Lets the jobs a case started hand back (ticking, not drawing), so that what they post
  // cannot land in a later case.
  void drain() {
    // Running handles alone do not tell the whole story: a job that has ended may still have its
    // message in the queue, and packets and labels have in-flight counters of their own. The
    // window is quiet only when the four conditions are false together.
    const auto busy = [&] {
      return jobs::any_running(state_->jobs) || state_->job_rx.pending() != 0 ||
             state_->packets_in_flight->load() != 0 || state_->labels_in_flight->load() != 0;
    };
    // Bounded by rounds: 120000 sleeps of at least 1 ms make a limit of two minutes or more, so a
    // job that hangs fails the expectation below instead of blocking the whole test run.
    for (int i = 0; i < 120000 && busy(); ++i) {
      state::tick(*state_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(busy()) << "the jobs did not hand back";
  }
  // With no notices this gives an empty text instead of reading the back of an empty container, so
  // a missing notice shows as an ordinary mismatch.
  std::string last_notice() const { return state_->notices.empty() ? "" : state_->notices.back().text; }
  bool last_is_error() const { return !state_->notices.empty() && state_->notices.back().is_error; }
  // Copies the scene now shown and changes only its generation, so whether a `StyleReady` made
  // from it is taken depends on that number alone. It needs a `style_result` to copy, and it
  // carries over the other fields of that scene, `size_categories` among them.
  std::shared_ptr<const render::scene::Scene> scene_of(std::uint64_t generation) {
    auto s = std::make_shared<render::scene::Scene>(*view().style_result);
    s->style_generation = generation;
    return s;
  }
};

// The cases share one window and run in table order, and several build on what an earlier one
// left: the search for `ab` uses the query set by the stale case before it, and the `temporal`
// case drops the tracks the case before it delivered. Moving or removing a row can therefore break
// a later one.
TEST_F(Tick, EachMessageDoesWhatItsCaseSays) {
  // The table below dereferences these: `scene_of` copies the style result, and the packet cases
  // take their layout key from the positions. Stopping here is clearer than a crash in a later
  // case.
  ASSERT_TRUE(view().positions && view().style_result && view().packet);
  // These variables carry a value from a case's `message` to its `check`. They are filled when the
  // message is made, not when the table is built, because the cases before it change the counters.
  std::uint64_t style_before = 0;
  std::size_t notices_before = 0;
  std::shared_ptr<const render::scene::Scene> older;
  struct Case {
    const char* name;
    // Prepares the state and returns the message. It is a function so that generations are read
    // just before the sending; a number fixed while the table is built could be stale by the time
    // its row runs.
    std::function<JobMessage()> message;
    std::function<void()> check;
  };
  // Held for the whole table, since the packet cases compare against this layout key and the
  // layout cases send the same positions back.
  const auto positions = view().positions;
  const std::vector<Case> cases = {
      {"0 job ended",
       [&] {
         // Emptied first, so that the empty list in the check shows this message adds no notice.
         state_->notices.clear();
         return JobMessage{msg::JobEnded{}};
       },
       [&] { EXPECT_TRUE(state_->notices.empty()); }},
      {"2 error", [] { return JobMessage{msg::Error{"style: bad"}}; },
       [&] {
         EXPECT_EQ(last_notice(), "style: bad");
         EXPECT_TRUE(last_is_error());
       }},
      {"3 info", [] { return JobMessage{msg::Info{"exported positions to x"}}; },
       [&] {
         EXPECT_EQ(last_notice(), "exported positions to x");
         EXPECT_FALSE(last_is_error());
       }},
      {"1 update check, asked, failed",
       [&] {
         // `manual` marks a check that was asked for, and its failure is said in a notice.
         // `running` is set so that the check can see a failed answer clear it too.
         state_->updates.manual = state_->updates.running = true;
         return JobMessage{msg::UpdateCheck{std::string("offline")}};
       },
       [&] {
         EXPECT_EQ(last_notice(), "could not check for updates: offline");
         EXPECT_FALSE(state_->updates.running);
       }},
      {"1 update check, newest",
       [&] {
         state_->updates.manual = true;
         // An answer of 1.4.0 counts as nothing newer. The case after it offers 1.10.0, which is
         // newer because 10 is greater than 4, although as text it would sort before 1.4.0.
         return JobMessage{msg::UpdateCheck{files::Release{"1.4.0", "https://x", ""}}};
       },
       [&] { EXPECT_EQ(last_notice(), "Zorva 1.4.0 is the newest version"); }},
      {"1 update check, newer", [] { return JobMessage{msg::UpdateCheck{files::Release{"1.10.0", "https://x", ""}}}; },
       [&] { EXPECT_EQ(state_->updates.release->version, "1.10.0"); }},
      {"5 layout, stale",
       [&] { return JobMessage{msg::LayoutReady{positions, view().layout_generation + 7, std::nullopt}}; },
       [&] { EXPECT_FALSE(view().style_pending); }},
      {"5 layout, current",
       [&] {
         // Puts the camera somewhere no fit would be expected to leave it and withdraws the
         // request to refit, so the 100 found by the check proves the arriving layout did not
         // reframe the view.
         view().camera.center = {100, 100};
         view().refit_camera = false;
         style_before = view().style_generation;
         return JobMessage{msg::LayoutReady{positions, view().layout_generation, std::nullopt}};
       },
       [&] {
         // The style follows the positions. Its job may already have handed back within the
         // same tick, so the generation is what shows it was asked for.
         EXPECT_GT(view().style_generation, style_before);
         EXPECT_EQ(view().camera.center[0], 100);  // a framed camera stays
         // The packet was built from the positions before these, so it goes at once instead of
         // being drawn with the new ones until its successor arrives.
         EXPECT_FALSE(view().packet);
         EXPECT_TRUE(view().positions_dirty);
       }},
      {"7 style, older",
       [&] {
         // One generation behind the view's: the answer to a request that a later one has
         // replaced. It is kept in `older` so the check can compare the pointer itself, as the
         // scene's contents are a copy of the current ones.
         older = scene_of(view().style_generation - 1);
         return JobMessage{msg::StyleReady{older}};
       },
       [&] { EXPECT_NE(view().style_result, older); }},
      {"7 style, current", [&] { return JobMessage{msg::StyleReady{scene_of(view().style_generation)}}; },
       [&] {
         // Only the answer of the current generation ends the wait; the older scene in the case
         // before was not taken.
         EXPECT_FALSE(view().style_pending);
         // A new style changes colours as well as what is drawn, so colours, draw list and packet
         // are each marked for renewal.
         EXPECT_TRUE(view().colors_dirty && view().draw_list_dirty && view().force_packet);
       }},
      {"7 style, sized by categories",
       [&] {
         // `scene_of` returns a pointer to a const scene, so it is copied once more to get one
         // whose field can be set.
         auto s = std::make_shared<render::scene::Scene>(*scene_of(view().style_generation));
         s->size_categories = "club";
         return JobMessage{msg::StyleReady{s}};
       },
       [&] { EXPECT_EQ(last_notice(), "size: `club` holds categories, not numbers, so every node keeps one size"); }},
      {"7 style, restyled with the same size",
       [&] {
         // `scene_of` copies the scene now shown, which is the one from the case before, so this
         // one still has `club` in `size_categories`. The warning belongs to a change of the size
         // column; counting the notices shows that the same column does not bring it again.
         notices_before = state_->notices.size();
         return JobMessage{msg::StyleReady{scene_of(view().style_generation)}};
       },
       [&] { EXPECT_EQ(state_->notices.size(), notices_before) << "said again at a restyle"; }},
      {"8 packet, other positions",
       [&] {
         auto p = std::make_shared<render::scene::Packet>();
         // Only the layout key is off by one; the style generation on the next line matches, so
         // the positions alone are the reason to refuse the packet.
         p->layout_key = positions->layout_key + 1;
         p->style_generation = view().style_generation;
         return JobMessage{msg::PacketReady{p}};
       },
       [&] { EXPECT_FALSE(view().packet); }},
      {"8 packet, current",
       [&] {
         auto p = std::make_shared<render::scene::Packet>();
         p->layout_key = positions->layout_key;
         p->style_generation = view().style_generation;
         // A zoom of its own, so the check can see the view remember the zoom the packet was built
         // for and not the camera's.
         p->zoom = 2.0;
         return JobMessage{msg::PacketReady{p}};
       },
       [&] {
         ASSERT_TRUE(view().packet);
         EXPECT_EQ(view().packet_zoom, 2.0);
         EXPECT_TRUE(view().packet_dirty);
       }},
      {"9 group edges",
       [&] {
         // Cleared first, so that finding it true can only come from the message. Newly arrived
         // group edges need a new packet before they can show.
         view().force_packet = false;
         return JobMessage{msg::GroupEdgesReady{}};
       },
       [&] { EXPECT_TRUE(view().force_packet); }},
      {"11 import rejected", [] { return JobMessage{msg::ImportRejected{"row 3: bad"}}; },
       [&] {
         EXPECT_EQ(last_notice(), "import rejected: row 3: bad");
         // The dialog keeps a longer text than the notice. It adds that the destination is
         // unchanged, so the user can correct the input and try again from the dialog, which the
         // check below expects to be showing.
         EXPECT_EQ(*state_->import_dialog.error,
                   "Import rejected: row 3: bad\n\nNothing was published; an existing dataset at the destination is "
                   "unchanged. Adjust the input or the error policies and import again.");
         EXPECT_TRUE(state_->import_dialog.show);
       }},
      {"12 analysis stored, colours the view",
       [&] {
         // Names the result that is to colour the view once stored. The message with the same name
         // uses it up, sets the colour source and asks for a new style.
         state_->pending_color_source = "flows";
         style_before = view().style_generation;
         return JobMessage{msg::AnalysisStored{"flows"}};
       },
       [&] {
         // The style job it starts fails (no such result here), possibly within the same tick;
         // let it hand back so that its notice cannot land in a later case.
         drain();
         EXPECT_FALSE(view().style_pending);
         EXPECT_TRUE(last_is_error()) << last_notice();
         // The completion notice is searched for, not taken as the last one, because the failed
         // style job has added its error after it.
         const auto& n = state_->notices;
         EXPECT_TRUE(std::any_of(n.begin(), n.end(),
                                 [](const auto& x) { return x.text == "analysis `flows` completed"; }));
         EXPECT_EQ(view().style.color.source, render::style::Source::analysis("flows"));
         EXPECT_FALSE(state_->pending_color_source);
         EXPECT_GT(view().style_generation, style_before);
       }},
      {"13 results changed",
       [&] {
         view().result_list.clear();
         return JobMessage{msg::ResultsChanged{}};
       },
       [&] { EXPECT_TRUE(view().result_list.empty()); }},
      {"14 labels, one no longer pending",
       [&] {
         // Only node 1 is waited for, but the answer also brings node 2. Both go into the cache,
         // and node 2's absence from the pending set does no harm.
         view().labels_pending = {1};
         return JobMessage{msg::LabelTexts{{{1, "one"}, {2, std::nullopt}}}};
       },
       [&] {
         EXPECT_TRUE(view().labels_pending.empty());
         EXPECT_EQ(view().label_cache.at(1), "one");
         // `at` throws for a missing key, so this tells a node known to have no label, cached as
         // an empty optional, from a node that was never looked up.
         EXPECT_EQ(view().label_cache.at(2), std::nullopt);
       }},
      {"15 search, stale query",
       [&] {
         view().search_query = "ab";
         view().search_hits = {};
         // The answer is for `a` while the box already holds `ab`. Hits are matched to the query
         // by its text, so these are dropped.
         return JobMessage{msg::SearchHits{"a", {1, 2}, {"label"}}};
       },
       [&] { EXPECT_TRUE(view().search_hits.empty()); }},
      {"15 search, twice",
       [&] {
         view().search_hits = {2};
         view().search_matches = {"id"};
         // Two answers to the same query land in one tick, this one first. Node 2 is already a
         // hit, so it adds only node 3 and `label`. The second brings 3 and 2, both known, so
         // nothing is added and `city` does not appear among the matches.
         state_->job_tx.send(JobMessage{msg::SearchHits{"ab", {2, 3}, {"label"}}});
         return JobMessage{msg::SearchHits{"ab", {3, 2}, {"city"}}};
       },
       [&] {
         EXPECT_EQ(view().search_hits, (std::vector<std::uint32_t>{2, 3}));
         EXPECT_EQ(view().search_matches, (std::vector<std::string>{"id", "label"}));
       }},
      {"16 filter, stale",
       [&] {
         auto sel = std::make_shared<render::filter::WindowSelection>();
         // One past the current generation, so the selection does not answer the request the view
         // is waiting for.
         sel->generation = view().filter_generation + 1;
         return JobMessage{msg::FilterReady{sel}};
       },
       [&] { EXPECT_FALSE(view().filter_result); }},
      {"16 filter, all three parts",
       [&] {
         auto sel = std::make_shared<render::filter::WindowSelection>();
         sel->generation = view().filter_generation;
         // One bit for each node: 0b1011 has bits 0, 1 and 3 set, which gives the 3 of 40 in the
         // notice.
         sel->nodes = std::make_shared<const std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0b1011});
         // The sets have one bit for each of the bundle's 48 edges. Edges 0 and 5 make the
         // selection of 2, and edge 7 alone makes the baseline of 1.
         analysis::view::BitSet edges(48), base(48);
         edges.set(0);
         edges.set(5);
         base.set(7);
         sel->edges = std::make_shared<const analysis::view::BitSet>(edges);
         sel->baseline = std::make_shared<const analysis::view::BitSet>(base);
         return JobMessage{msg::FilterReady{sel}};
       },
       [&] {
         EXPECT_EQ(last_notice(), "filter shows 3 of 40 nodes; edge selection keeps 2 of 48 edges; baseline has 1 edges");
         EXPECT_TRUE(view().filter_result);
         // The packet was put together for the unfiltered view and is dropped; the flags on the
         // next line ask for a new one.
         EXPECT_FALSE(view().packet);
         EXPECT_TRUE(view().force_packet && view().draw_list_dirty);
       }},
      {"17 no path", [] { return JobMessage{msg::ShortestPath{1, 9, std::nullopt, {}}}; },
       [&] {
         // Without a path there is nothing to focus on, but the attempt is still remembered in
         // `last_path`, with its nodes left empty.
         EXPECT_FALSE(view().focus);
         EXPECT_FALSE(view().last_path->nodes);
         EXPECT_EQ(last_notice(), "path 1 → 9: no directed path");
       }},
      {"17 budget spent", [] { return JobMessage{msg::ShortestPath{1, 9, std::nullopt, {}, 5'000'000}}; },
       [&] {
         EXPECT_FALSE(view().focus);
         // The last field of the message tells a search that gave up from one that looked
         // everywhere. The notice must then not claim that there is no path; it says one may exist
         // and groups the visited count with thin spaces.
         EXPECT_EQ(view().last_path->budget_visited, 5'000'000u);
         EXPECT_EQ(last_notice(), "path 1 → 9: not found within budget (5\u2009000\u2009000 visited); a path may exist");
       }},
      {"17 path", [] { return JobMessage{msg::ShortestPath{1, 3, std::vector<std::uint32_t>{1, 2, 3}, {1, 2}}}; },
       [&] {
         ASSERT_TRUE(view().focus);
         // The hops are the steps between nodes: the three nodes 1, 2 and 3 make two.
         EXPECT_EQ(view().focus->description, "shortest directed path (2 hops)");
         EXPECT_EQ(view().focus->entries[2], (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
         // The focus also keeps what it was asked for, the two end nodes, and not just the nodes
         // found.
         EXPECT_EQ(view().focus->definition, window::Focus(window::focus::Path{1, 3}));
       }},
      {"18 profile",
       [&] {
         state_->panels.profile_busy = true;
         // A page other than the first, so the check can see a new profile go back to page 0; page
         // 3 of the old profile need not exist in the new one.
         state_->panels.profile_page = 3;
         return JobMessage{msg::CommunityProfile{std::make_shared<jobs::CommunityProfileResult>()}};
       },
       [&] {
         EXPECT_FALSE(state_->panels.profile_busy);
         EXPECT_EQ(state_->panels.profile_page, 0u);
         EXPECT_TRUE(state_->panels.profile);
       }},
      {"19 similar",
       [&] {
         state_->panels.likeness_busy = true;
         auto r = std::make_shared<jobs::SimilarResult>();
         // The panel notes which dataset the embedding in the answer belongs to, and the check
         // reads that note back.
         r->dataset_id = "d";
         r->embedding = std::make_shared<int>(1);
         return JobMessage{msg::SimilarNodes{r}};
       },
       [&] {
         EXPECT_FALSE(state_->panels.likeness_busy);
         EXPECT_EQ(state_->panels.embedding_dataset, "d");
       }},
      {"20 suggested",
       [&] {
         state_->panels.likeness_busy = true;
         return JobMessage{msg::SuggestedLinks{4, std::make_shared<jobs::SuggestedResult>()}};
       },
       [&] {
         EXPECT_FALSE(state_->panels.likeness_busy);
         EXPECT_EQ(state_->panels.suggested_node, 4u);
       }},
      {"21 meta-graph",
       [&] {
         // The key ties the answer to its request. A null result under the matching key is still
         // an answer: it clears the mark and the key is recorded, so the question counts as
         // settled.
         view().meta_graph.in_flight = "k";
         return JobMessage{msg::MetaGraph{"k", nullptr}};
       },
       [&] {
         EXPECT_FALSE(view().meta_graph.in_flight);
         EXPECT_EQ(view().meta_graph.key, "k");
       }},
      {"21 meta-graph no longer asked for",
       [&] {
         // In the order in flight, key, data: `k2` is being computed while `k` is the one last
         // answered. The answer for `k1` fits neither, so it must leave the three fields as they
         // are.
         view().meta_graph = {std::string("k2"), std::string("k"), nullptr};
         return JobMessage{msg::MetaGraph{"k1", std::make_shared<render::community::MetaGraph>()}};
       },
       [&] {
         EXPECT_EQ(view().meta_graph.in_flight, "k2");
         EXPECT_EQ(view().meta_graph.key, "k");
         EXPECT_FALSE(view().meta_graph.data);
       }},
      {"22 meta-node edges, stale",
       [&] {
         // These counts are matched by generation, not by key. One past the current number is
         // refused; the next case sends the current one and is taken.
         return JobMessage{msg::MetaNodeEdges{view().meta_edges_generation + 1, std::make_shared<jobs::MetaEdgeCounts>()}};
       },
       [&] { EXPECT_FALSE(view().meta_edges); }},
      {"22 meta-node edges, current",
       [&] { return JobMessage{msg::MetaNodeEdges{view().meta_edges_generation, std::make_shared<jobs::MetaEdgeCounts>()}}; },
       [&] { EXPECT_TRUE(view().meta_edges); }},
      {"23 comparison",
       [&] { return JobMessage{msg::VersionComparison{std::make_shared<jobs::ComparisonResult>()}}; },
       [&] {
         EXPECT_TRUE(view().comparison);
         EXPECT_TRUE(state_->panels.comparison_shown);
         EXPECT_TRUE(jobs::any_running(state_->jobs) || view().filter_result || state_->job_rx.pending());
       }},
      {"24 flows",
       [&] {
         state_->panels.flows.in_flight = "f";
         return JobMessage{msg::AttributeFlows{"f", std::make_shared<jobs::FlowsResult>()}};
       },
       [&] { EXPECT_FALSE(state_->panels.flows.in_flight); }},
      {"24 flows no longer asked for",
       [&] {
         // `g` is waited for, so an answer for `f` neither ends the wait nor fills the panel. The
         // mark staying on `g` matters: clearing it would let the same request be started twice.
         state_->panels.flows = {"g", std::nullopt, nullptr};
         return JobMessage{msg::AttributeFlows{"f", std::make_shared<jobs::FlowsResult>()}};
       },
       [&] {
         EXPECT_EQ(state_->panels.flows.in_flight, "g");
         EXPECT_FALSE(state_->panels.flows.key);
         EXPECT_FALSE(state_->panels.flows.data);
       }},
      {"25 tracks",
       [&] {
         // The message made below carries the panel's current `tracks_generation`, without which
         // the tracks would count as old. The delivered tracks stay in the panel for the next
         // case, where a newly stored `temporal` result drops them.
         state_->panels.tracks_busy = true;
         return JobMessage{
             msg::CommunitiesOverTime{std::make_shared<jobs::TracksResult>(), state_->panels.tracks_generation}};
       },
       [&] {
         EXPECT_FALSE(state_->panels.tracks_busy);
         EXPECT_TRUE(state_->panels.tracks);
       }},
      {"12 temporal drops the tracks", [] { return JobMessage{msg::AnalysisStored{"temporal"}}; },
       [&] { EXPECT_FALSE(state_->panels.tracks); }},
      {"26 arrangement",
       [&] {
         state_->panels.arrangement.in_flight = "set:1";
         return JobMessage{msg::ArrangementReady{"set:1", std::make_shared<jobs::ArrangementResult>()}};
       },
       [&] {
         EXPECT_FALSE(state_->panels.arrangement.in_flight);
         EXPECT_EQ(state_->panels.arrangement.key, "set:1");
       }},
      {"26 arrangement no longer asked for",
       [&] {
         // Nothing is in flight here, so a late answer has no request to match and its data is not
         // kept.
         state_->panels.arrangement = {std::nullopt, std::nullopt, nullptr};
         return JobMessage{msg::ArrangementReady{"set:1", std::make_shared<jobs::ArrangementResult>()}};
       },
       [&] { EXPECT_FALSE(state_->panels.arrangement.data); }},
      {"27 matrix",
       [&] {
         state_->panels.matrix_busy = true;
         return JobMessage{msg::CommunityMatrix{std::make_shared<jobs::MatrixResult>()}};
       },
       [&] { EXPECT_FALSE(state_->panels.matrix_busy); }},
      {"28 regions",
       [&] {
         view().regions.in_flight = "r";
         return JobMessage{msg::CommunityRegions{"r", nullptr}};
       },
       [&] {
         EXPECT_FALSE(view().regions.in_flight);
         EXPECT_EQ(view().regions.key, "r");
       }},
      {"28 regions no longer asked for",
       [&] {
         // The layer already has its answer for `r` and waits for nothing. A late `r1` must not
         // replace it, or the view would show regions for inputs it has left behind.
         view().regions = {std::nullopt, std::string("r"), nullptr};
         return JobMessage{msg::CommunityRegions{"r1", std::make_shared<render::community::RegionGrid>()}};
       },
       [&] {
         EXPECT_EQ(view().regions.key, "r");
         EXPECT_FALSE(view().regions.data);
       }},
      {"29 chart",
       [&] {
         // `k` stands twice in the list and the one answer removes both entries, leaving `other`.
         // The `true` in the message sends the chart to the scatter slot, so the histogram stays
         // empty.
         state_->panels.charts.in_flight = {"k", "other", "k"};
         auto c = std::make_shared<jobs::ChartResult>();
         c->key = "k";
         return JobMessage{msg::Chart{c, true}};
       },
       [&] {
         EXPECT_EQ(state_->panels.charts.in_flight, (std::vector<std::string>{"other"}));
         EXPECT_EQ(state_->panels.charts.scatter->key, "k");
         EXPECT_FALSE(state_->panels.charts.histogram);
       }},
      {"29 chart no longer asked for",
       [&] {
         // The slots are emptied of the scatter from the case before. `k` is not in the list now,
         // so its chart is dropped, and `other` goes on waiting.
         state_->panels.charts = {};
         state_->panels.charts.in_flight = {"other"};
         auto c = std::make_shared<jobs::ChartResult>();
         c->key = "k";
         return JobMessage{msg::Chart{c, false}};
       },
       [&] {
         EXPECT_EQ(state_->panels.charts.in_flight, (std::vector<std::string>{"other"}));
         EXPECT_FALSE(state_->panels.charts.histogram);
       }},
      {"30 render prepared",
       [&] {
         // The answer comes with the same key, no prepared render and an error text. The failure
         // is stored together with key 9, so it can be told which request it belongs to.
         state_->render_tab.prepare_pending = 9;
         return JobMessage{msg::RenderPrepared{9, nullptr, std::string("no layout")}};
       },
       [&] {
         EXPECT_FALSE(state_->render_tab.prepare_pending);
         ASSERT_TRUE(state_->render_tab.prepare_failed);
         EXPECT_EQ(state_->render_tab.prepare_failed->key, 9u);
         EXPECT_EQ(state_->render_tab.prepare_failed->text, "no layout");
       }},
      {"31 preview", [] { return JobMessage{msg::PreviewItem{std::make_shared<jobs::PreviewFrame>()}}; },
       [&] { EXPECT_EQ(state_->render_tab.incoming_frames.size(), 1u); }},
      {"32 render finished",
       [&] {
         // A live handle for the message to release: the `true` in the progress below says the
         // render has finished, which ends the job and records its output path.
         state_->render_tab.render_job = jobs::JobHandle::make("Render image");
         return JobMessage{msg::RenderProgress{{1.0f, true, "/x.png", "1600 × 900"}}};
       },
       [&] {
         EXPECT_FALSE(state_->render_tab.render_job);
         EXPECT_EQ(state_->render_tab.last_output, std::filesystem::path("/x.png"));
         EXPECT_EQ(last_notice(), "rendered /x.png (1600 × 900)");
       }},
  };
  // The message is made just before it is sent and the check follows after a single tick, so it
  // sees what that tick did. Draining comes last, so that jobs the message started hand back
  // before the next case begins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(c.message());
    c.check();
    drain();
  }
  // With nothing waiting the tick answers false and still prunes.
  settle();
  EXPECT_FALSE(state::tick(*state_));
  // The table has started many more jobs than this. Handles of finished ones must be removed by a
  // tick that has no message to handle, or the list would keep growing while the window is idle.
  EXPECT_LE(state_->jobs.handles.size(), 6u);
}

TEST_F(Tick, ResultsForAClosedDatasetAreDropped) {
  // From here on `view()` must not be called. The messages below would all write into the view, so
  // each has to be consumed without one, and none may bring a view back.
  state_->view.reset();
  deliver(JobMessage{msg::LabelTexts{{{1, "one"}}}});
  deliver(JobMessage{msg::ShortestPath{1, 3, std::vector<std::uint32_t>{1, 3}, {1}}});
  deliver(JobMessage{msg::MetaGraph{"k", nullptr}});
  EXPECT_FALSE(state_->view);
}

// A job of the dataset open before that answers once another one is open is dropped, even
// where the new dataset asks for the same thing: the view layers, the packet and layout of
// the old positions, and the results that hold the old dataset's node indices never reach
// the new view.
TEST_F(Tick, ResultsOfTheDatasetOpenBeforeNeverReachTheNextOne) {
  // Colouring by `label` gives both layers the groups they are made from, and that style has to be
  // finished before the layers are asked for. The layers are switched on in the style directly and
  // started by hand, so their requests are in flight when this returns.
  const auto hold_layer_results = [&] {
    ASSERT_TRUE(state::apply(*state_, script::cmd::Color{"label"}));
    settle();
    view().style.meta_graph = view().style.contours = true;
    state::start_layer_jobs(*state_);
    ASSERT_TRUE(view().meta_graph.in_flight && view().regions.in_flight);
  };
  hold_layer_results();
  // The first dataset's answers are held back, as if they were still being computed.
  std::vector<JobMessage> held;
  // Waits without ticking. A tick would apply the answers to the first view, while here they have
  // to stay in the queue for the loop below to take out.
  for (int i = 0; i < 120000 && jobs::any_running(state_->jobs); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Empties the queue by hand. The two layer answers are kept and the other messages are thrown
  // away, so nothing of the first dataset arrives later by accident.
  while (auto m = state_->job_rx.try_receive())
    if (std::holds_alternative<msg::MetaGraph>(*m) || std::holds_alternative<msg::CommunityRegions>(*m))
      held.push_back(std::move(*m));
  ASSERT_EQ(held.size(), 2u);
  // These hold the first dataset's objects alive after its view is gone. Comparing pointers is
  // then reliable, because a new object cannot be given the address of one that still exists.
  const auto old_positions = view().positions;
  const auto old_layout = view().layout_generation;
  const auto old_packet = view().packet;
  const auto old_dataset = view().dataset;
  ASSERT_TRUE(old_packet);

  // The second dataset (the same graph with edge times) asks for the same layers in the
  // same steps.
  open(small_bundle("other.zorva", true));
  const auto dataset = view().dataset;
  hold_layer_results();
  // Copied out now, because `in_flight` is cleared when the answer lands and the keys are needed
  // again at the end.
  const std::string meta_key = *view().meta_graph.in_flight, regions_key = *view().regions.in_flight;
  for (JobMessage& m : held) {
    const std::string key = std::holds_alternative<msg::MetaGraph>(m) ? std::get<msg::MetaGraph>(m).key
                                                                      : std::get<msg::CommunityRegions>(m).key;
    // The same graph, the same colouring and the same steps, yet the keys must differ. An answer
    // is accepted when its key matches, so equal keys would let the first dataset's layers in.
    EXPECT_NE(key, meta_key);
    EXPECT_NE(key, regions_key);
    deliver(std::move(m));
    // Compared with the old key and not with an empty one: the tick may at the same time bring the
    // second dataset's own answer, which is allowed to land.
    EXPECT_NE(view().meta_graph.key, key);
    EXPECT_NE(view().regions.key, key);
  }
  // Applied directly and not through `deliver`, so the check that follows sees the effect of this
  // one message without the rest of a tick.
  state::apply_message(*state_, JobMessage{msg::PacketReady{old_packet}});
  EXPECT_NE(view().packet, old_packet);
  state::apply_message(*state_, JobMessage{msg::LayoutReady{old_positions, old_layout, std::nullopt}});
  EXPECT_NE(view().positions, old_positions);

  // The query is the same as the one in the late answer, so only the dataset the message carries
  // can be the reason to drop it.
  view().search_query = "n3";
  deliver(JobMessage{msg::SearchHits{"n3", {3}, {"label"}, old_dataset}});
  EXPECT_TRUE(view().search_hits.empty());
  deliver(JobMessage{msg::ShortestPath{0, 2, std::vector<std::uint32_t>{0, 1, 2}, {0, 1}, std::nullopt, old_dataset}});
  EXPECT_FALSE(view().last_path);
  EXPECT_FALSE(view().focus);
  deliver(JobMessage{msg::VersionComparison{std::make_shared<jobs::ComparisonResult>(), old_dataset}});
  EXPECT_FALSE(view().comparison);
  deliver(JobMessage{msg::CommunityProfile{std::make_shared<jobs::CommunityProfileResult>(), old_dataset}});
  EXPECT_FALSE(state_->panels.profile);
  deliver(JobMessage{msg::SuggestedLinks{1, std::make_shared<jobs::SuggestedResult>(), old_dataset}});
  EXPECT_FALSE(state_->panels.suggested);
  deliver(JobMessage{msg::CommunityMatrix{std::make_shared<jobs::MatrixResult>(), old_dataset}});
  EXPECT_FALSE(state_->panels.matrix);
  // Sent with the current generation, so the old dataset is the only thing wrong with it.
  deliver(JobMessage{msg::CommunitiesOverTime{std::make_shared<jobs::TracksResult>(), state_->panels.tracks_generation, old_dataset}});
  EXPECT_FALSE(state_->panels.tracks);
  auto similar = std::make_shared<jobs::SimilarResult>();
  // This result is recognised by the dataset's id, a field of the result itself, where the
  // messages above carry the dataset as a pointer.
  similar->dataset_id = old_dataset->manifest.dataset_id;
  deliver(JobMessage{msg::SimilarNodes{similar}});
  EXPECT_FALSE(state_->panels.similar);

  // The second dataset's own answers still land.
  settle();
  EXPECT_EQ(view().dataset, dataset);
  EXPECT_EQ(view().meta_graph.key, meta_key);
  EXPECT_EQ(view().regions.key, regions_key);
  // The data is there too, not just the keys, so refusing the old answers has not used up the
  // requests of the new view.
  ASSERT_TRUE(view().meta_graph.data && view().regions.data);
}

// The session script notes every stored layout and analysis with its input fingerprint,
// and "-" for a result whose files are not there.
TEST_F(Tick, SessionNotesCarryTheFingerprintsOfLayoutsAndResults) {
  ASSERT_TRUE(state_->session.recording) << "sessions are recorded by default";
  const auto script = state_->session.recording->path();
  ASSERT_TRUE(view().layout_record);
  // Computed anew from the dataset, so the cached value is checked against an independent one. The
  // same text is expected in the script note further down.
  const std::string layout_print = files::layout_fingerprint(*view().dataset, "test").at("layout:test");
  EXPECT_EQ(view().fingerprint_cache.at("layout:test"), layout_print);
  // A completion message for a name with no files behind it: the notice appears as usual, but
  // there is nothing to take a fingerprint of, so the note ends in `-`.
  deliver(JobMessage{msg::AnalysisStored{"never-stored"}});
  EXPECT_EQ(last_notice(), "analysis `never-stored` completed");
  ASSERT_EQ(run("analyze pagerank"), "");
  const std::string pagerank_print =
      files::all_input_fingerprints(*view().dataset, std::nullopt, "pagerank").at("analysis:pagerank");
  // Read while the session is still recording, so each note has to have reached the file by the
  // time its message or command is done.
  const std::string text = testkit::slurp(script);
  for (const std::string& line :
       {"# layout `test` (" + view().layout_record->algorithm + ") · fingerprint " + layout_print + "\n",
        std::string("# analysis `never-stored` completed · fingerprint -\n"),
        "# analysis `pagerank` completed · fingerprint " + pagerank_print + "\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST_F(Tick, NoticesKeepTheNewestEightAndLogOnlyErrors) {
  // Nine notices, `n0` to `n8`, against room for eight: `n0` falls out and `n1` becomes the
  // oldest. What opening the dataset had said is pushed out as well.
  for (int i = 0; i < 9; ++i) state::notify(*state_, "n" + std::to_string(i), i == 8);
  ASSERT_EQ(state_->notices.size(), 8u);
  EXPECT_EQ(state_->notices.front().text, "n1");
  EXPECT_EQ(state_->notices.back().text, "n8");
  // What a notice quotes from outside (a file's name, a record) shows as text: nothing in
  // it drives the terminal its log goes to, nor reorders or breaks the status bar.
  const struct {
    std::string raw, shown;
  } quoted[] = {
      {"open \x1b]0;title\x07" "a.zorva\r: no\nsecond line", "open \\u{1b}]0;title\\u{7}a.zorva\\r: no\nsecond line"},
      {"rtl\u202egnp.exe \u2066x\u2069\u202a", "rtl\\u{202e}gnp.exe \\u{2066}x\\u{2069}\\u{202a}"},
      {"line\u2028sep\u2029tab\there", "line\\u{2028}sep\\u{2029}tab\\there"},
      {"Zoë 北", "Zoë 北"},
  };
  for (const auto& q : quoted) {
    // Posted as an error, so the text also takes the way to the log.
    state::notify(*state_, q.raw, true);
    EXPECT_EQ(state_->notices.back().text, q.shown);
  }
}

TEST_F(Tick, ImportCompletionPostsItsSummaryAndOpensTheBundle) {
  // No self-loops and no repeated edges, so the first summary leaves both out; the second import
  // below sets them to 2 and 3 and expects them named.
  jobs::ImportSummary r{"people", 10, 20, false, 0, 0, 1.25, std::string("positions"), "edge list", {}, {}, {}};
  // The request points at the bundle the fixture already has open, so the opening that follows the
  // import finds a real dataset.
  deliver(JobMessage{msg::Imported{r, jobs::OpenRequest{state_->view->dataset->path, 1}}});
  ASSERT_GE(state_->notices.size(), 2u);
  // Second from the end, because the note about the layout found in the file comes after the
  // summary.
  EXPECT_EQ(state_->notices[state_->notices.size() - 2].text, "imported people: 10 nodes / 20 edges, undirected in 1.25s");
  EXPECT_EQ(last_notice(), "the file's positions are the layout “positions”");
  EXPECT_EQ(state_->last_import->name, "people");
  ASSERT_FALSE(state_->jobs.handles.empty());
  // Opening runs as a job of its own, started by the same message, so it is the newest handle.
  EXPECT_EQ(state_->jobs.handles.back().state->snapshot().label, "open dataset");
  // The first opening hands back before the second import arrives, so that its notice
  // cannot land between the second import's two.
  drain();
  r.self_loops = 2;
  r.repeated_edges = 3;
  r.directed = true;
  deliver(JobMessage{msg::Imported{r, jobs::OpenRequest{state_->view->dataset->path, 1}}});
  EXPECT_EQ(state_->notices[state_->notices.size() - 2].text,
            "imported people: 10 nodes / 20 edges, directed, 2 self-loops, 3 repeated edges in 1.25s");
  settle();
}

TEST_F(Tick, ABundleWithoutLayoutComputesOneInTheSameTick) {
  TestGraph g = testkit::plain(12, true, {});
  // A chain 0-1, 1-2 and so on to 10-11: twelve nodes and the eleven edges named in the notice.
  // The test is `i + 1 < 12`, so the last edge still ends on an existing node.
  for (std::uint32_t i = 0; i + 1 < 12; ++i) g.edges.push_back({i, i + 1});
  ASSERT_TRUE(testkit::build_graph(dir_ / "bare.zorva", g));
  // Started and ticked by hand, so that the loop stops right after the tick that put the dataset
  // in place. The layout job must already be under way at that moment, which could not be seen
  // once the window had settled.
  state::open_dataset(*state_, {dir_ / "bare.zorva", 0});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The fixture's own dataset is open at first, so a view being there is not enough; its path has
  // to be the new one. The view may also be empty for a while, hence the first test.
  while (!state_->view || state_->view->dataset->path != dir_ / "bare.zorva") {
    state::tick(*state_);
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto n = state_->notices.size();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(state_->notices[n - 2].text, "opened test (12 nodes, 11 edges)");
  // Said in the same tick as the opening, directly after it, with no other notice between the two.
  EXPECT_EQ(state_->notices[n - 1].text, "no saved layout: computing an all-node layout");
  EXPECT_TRUE(state_->view->layout_pending);
  EXPECT_EQ(state_->jobs.handles.back().state->snapshot().label, "layout: Graph neighbour embedding");
  settle();
  EXPECT_TRUE(state_->view->positions);
  EXPECT_EQ(state_->view->layout_name, "graph-ne");
}

// A damaged bundle leaves a settled view that says why: a stored result the default style
// colours by is cut short (the view falls back to a uniform colour and is drawn), or the
// saved layout is (an all-node layout is computed and drawn, with the error kept, and
// nothing keeps running).
TEST_F(Tick, ADamagedResultOrLayoutFallsBackAndKeepsTheError) {
  // A copy, because the view that holds the dataset is closed before the bundle is opened again.
  const auto bundle = view().dataset->path;
  ASSERT_EQ(run("analyze leiden"), "");
  state_->view.reset();
  // The file holds a 32-bit number for each of the 40 nodes, 160 bytes without any header, so 10
  // bytes cannot be a whole result. The view is closed first, so the cut file is met at the
  // opening.
  std::filesystem::resize_file(bundle / "derived" / "analysis" / "leiden" / "community.u32", 10);
  open(bundle);
  ASSERT_TRUE(view().style_result) << "the view is drawn without the damaged result";
  // The default style would colour by the stored communities. Since they cannot be read the source
  // falls back to none, and the reason is kept in `fallback_error`.
  EXPECT_TRUE(view().style.color.source.is_none());
  ASSERT_TRUE(view().fallback_error);
  EXPECT_NE(view().fallback_error->find("community.u32"), std::string::npos) << *view().fallback_error;
  EXPECT_TRUE(view().positions);

  // The damaged analysis goes first, so that the layout is the only thing wrong in the second half
  // and the error found there must come from it.
  std::filesystem::remove_all(bundle / "derived" / "analysis" / "leiden");
  // Two 32-bit coordinates for each of 40 nodes take 320 bytes, so 100 cannot hold the positions.
  std::filesystem::resize_file(bundle / "derived" / "layout" / "test" / "positions.f32", 100);
  state_->view.reset();
  open(bundle);
  ASSERT_TRUE(view().positions) << "a layout is computed in place of the damaged one";
  EXPECT_EQ(view().layout_name, "graph-ne");
  ASSERT_TRUE(view().fallback_error);
  // `rfind` with position 0 can match only at the very start, so this asks whether the error
  // begins with the prefix.
  EXPECT_EQ(view().fallback_error->rfind("load layout: ", 0), 0u) << *view().fallback_error;
  EXPECT_NE(view().fallback_error->find("positions.f32"), std::string::npos) << *view().fallback_error;
  EXPECT_FALSE(jobs::any_running(state_->jobs));
  EXPECT_FALSE(view().layout_pending);
}

// A saved layout whose record or positions are damaged: the notice names the file and says
// what comes next (an all-node layout on opening, which the status bar keeps saying; the
// layout shown, when one is), and no notice claims there is no saved layout.
TEST_F(Tick, ADamagedSavedLayoutIsNamedWithWhatComesNext) {
  const auto bundle = view().dataset->path;
  const auto slot = bundle / "derived" / "layout" / "test";
  // The good record is read before the first case overwrites it; the second case writes it back so
  // that only the positions are damaged there.
  const std::string kept = testkit::slurp(slot / "meta.json");
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string file, error;
  };
  const Case cases[] = {
      {"a record that is not JSON", [&] { std::ofstream(slot / "meta.json", std::ios::trunc) << "{1:2}"; },
       (slot / "meta.json").string(), "key must be a string at line 1 column 2"},
      {"cut-short positions",
       [&] {
         // The temporary stream is closed at the end of this statement, so the record is complete
         // on disk before `set_active` reads it. The slot has to be made active again because the
         // first case left the computed `graph-ne` in its place.
         std::ofstream(slot / "meta.json", std::ios::trunc) << kept;
         // Made active while whole: a slot that would not load is never made active.
         ASSERT_TRUE(layout::slot::set_active(*view().dataset, "test"));
         std::filesystem::resize_file(slot / "positions.f32", 100);
       },
       (slot / "positions.f32").string(), "file is 100 bytes but header declares 384"},
  };
  for (const auto& c : cases) {
    // Runs while the view is still open, as the second case needs its dataset to make the slot
    // active. Only then is the view closed and the list of notices emptied, so the loop below sees
    // only what the new opening said.
    c.damage();
    state_->view.reset();
    state_->notices.clear();
    open(bundle);
    const std::string said = "load layout: format error: " + c.file + ": " + c.error + "; computing an all-node layout";
    std::vector<std::string> errors;
    for (const auto& n : state_->notices) {
      EXPECT_NE(n.text, "no saved layout: computing an all-node layout") << c.name;
      if (n.is_error) errors.push_back(n.text);
    }
    // The whole list is compared: the damage is reported exactly once, and no second error comes
    // from a retry or from the replacement layout.
    EXPECT_EQ(errors, std::vector<std::string>{said}) << c.name;
    EXPECT_EQ(view().fallback_error, said) << c.name;
    EXPECT_EQ(view().layout_name, "graph-ne") << c.name;
    EXPECT_TRUE(view().positions) << c.name;
  }
  // Picked while another layout is shown, the damaged one is not made active and leaves
  // that one in place.
  state_->notices.clear();
  // A script that fails returns its error text, so an empty answer would mean that the damaged
  // layout had been accepted.
  ASSERT_NE(run("layout test"), "");
  EXPECT_EQ(state_->notices.back().text, "this script, line 1: layout test: activate layout: format error: " +
                                             (slot / "positions.f32").string() + ": file is 100 bytes but header declares 384");
  EXPECT_EQ(view().layout_name, "graph-ne");
  EXPECT_EQ(layout::slot::active_name(*view().dataset), "graph-ne");
}

// A damaged saved layout whose replacement cannot be saved (another program holds the
// bundle's writer lock): the window does not wait on it, it goes idle with the error said.
TEST_F(Tick, AReplacementLayoutThatCannotBeSavedLeavesAnIdleWindowWithTheError) {
  const auto bundle = view().dataset->path;
  std::filesystem::resize_file(bundle / "derived" / "layout" / "test" / "positions.f32", 100);
  state_->view.reset();
  // Held in a local until the end of the test, so the bundle stays locked while it is opened,
  // while the layout is computed and during the frames afterwards. Taken only for the opening, it
  // would let a later retry succeed.
  auto cli = store::dataset::acquire_writer_lock(bundle, "zorva-graph analyze");
  ASSERT_TRUE(cli) << cli.error().text();
  open(bundle);
  // Opening only has to read, so it succeeds under the lock; saving the computed layout is what
  // fails. The three checks here look at the marks that would keep the window waiting if the
  // failure did not clear them.
  EXPECT_FALSE(jobs::any_running(state_->jobs));
  EXPECT_FALSE(view().layout_pending);
  EXPECT_FALSE(view().loading_slot);
  ASSERT_TRUE(view().fallback_error);
  EXPECT_NE(view().fallback_error->find("writer busy"), std::string::npos) << *view().fallback_error;
  ASSERT_FALSE(state_->notices.empty());
  EXPECT_TRUE(state_->notices.back().is_error) << state_->notices.back().text;
  // Nothing is retried on later frames: the window stays idle.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(frame());
  EXPECT_FALSE(jobs::any_running(state_->jobs));
  // The failed save leaves no slot directory behind, which a later opening could take for a saved
  // layout.
  EXPECT_FALSE(std::filesystem::exists(bundle / "derived" / "layout" / "graph-ne"));
}

// An active-layout pointer that names a deleted slot: the first slot in name order loads,
// and no layout is computed.
TEST_F(Tick, APointerToAMissingSlotLoadsTheFirstSlotByName) {
  TestGraph g = testkit::plain(6, true, {{0, 1}, {1, 2}, {3, 4}});
  auto ds = testkit::build_graph(dir_ / "pointer.zorva", g);
  ASSERT_TRUE(ds);
  // Saved in the order c, a, b, so that the expected `a` is neither the first nor the last one
  // saved: only choosing by name gives it.
  for (const char* slot : {"c", "a", "b"}) save_slot(*ds, slot, circle_positions(6));  // "b" is active
  std::filesystem::remove_all(ds->path / "derived" / "layout" / "b");
  // The handle to the dataset is let go before the window opens the bundle, so the window's own
  // reading is what is tested.
  ds.reset();
  open(dir_ / "pointer.zorva");
  EXPECT_EQ(view().layout_name, "a");
  EXPECT_TRUE(view().positions);
  for (const auto& n : state_->notices) EXPECT_NE(n.text, "no saved layout: computing an all-node layout");
}

// The automatic fit follows canvas resizes (panels appearing after the layout arrived) until
// the camera moves; a moved camera keeps its zoom through a resize.
TEST_F(Tick, TheStartFitFollowsTheCanvasUntilTheCameraMoves) {
  window::OpenView& v = view();
  ASSERT_TRUE(v.positions);
  // A reference into the positions in use. It stays valid because no new layout arrives in this
  // test.
  const auto& b = v.positions->bounds;
  EXPECT_DOUBLE_EQ(v.camera.zoom, state::fit_zoom(b, {800.0f, 600.0f}));

  state_->canvas_size = {452.0f, 372.0f};
  // Answers true when it has changed the camera. The canvas went from 800 by 600 to 452 by 372, so
  // the zoom has to be computed again.
  EXPECT_TRUE(state::keep_fitted(*state_));
  EXPECT_DOUBLE_EQ(v.camera.zoom, state::fit_zoom(b, {452.0f, 372.0f}));
  EXPECT_FALSE(state::keep_fitted(*state_)) << "the same size fits nothing again";

  // One unit is enough to count as a movement by the user; the zoom is left alone to show that it
  // stays as it was through the resize.
  v.camera.center[0] += 1.0;
  const double zoom = v.camera.zoom;
  state_->canvas_size = {800.0f, 600.0f};
  EXPECT_FALSE(state::keep_fitted(*state_));
  EXPECT_EQ(v.camera.zoom, zoom);
  // Camera and canvas are back to exactly what the last fit left. The answer must still be no, so
  // that the movement is remembered and not worked out by comparing the camera with a fit.
  v.camera.center[0] -= 1.0;
  state_->canvas_size = {452.0f, 372.0f};
  EXPECT_FALSE(state::keep_fitted(*state_)) << "a camera once moved stays the user's";
}

// A fit command frames as the layout's arrival did, so the start fit still follows resizes.
TEST_F(Tick, AFitCommandLeavesTheStartFitFollowingTheCanvas) {
  auto ds = testkit::build_graph(dir_ / "fit.zorva", testkit::plain(2, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  // Bounds whose midpoints (1.9, 1.5) a 32-bit sum would round.
  save_slot(*ds, "test", {{0.1f, 0.1f}, {3.7f, 2.9f}});
  ds.reset();
  open(dir_ / "fit.zorva");
  // What the layout's arrival made of the camera, taken before the command can touch it.
  const auto arrived = std::pair{view().camera.center, view().camera.zoom};
  EXPECT_EQ(run("fit"), "");
  // Compared exactly and not within a tolerance: the command has to arrive at the same centre and
  // zoom, as even a small difference could pass for a moved camera and end the following of
  // resizes.
  EXPECT_EQ(std::pair(view().camera.center, view().camera.zoom), arrived);
  state_->canvas_size = {452.0f, 372.0f};
  EXPECT_TRUE(state::keep_fitted(*state_));
}

TEST_F(Tick, MetaNodesFollowTheLayoutTheyAreDrawnOn) {
  // One script with two lines: the first makes the selection, the second turns the selected nodes
  // into a meta-node named `g`.
  EXPECT_EQ(run("set replace nodes 1 2 3\nmeta-node g"), "");
  ASSERT_EQ(view().groups.size(), 1u);
  // A copy, because the arriving layout changes the groups in the view and the old values are
  // needed for comparison.
  const auto before = view().groups[0];
  EXPECT_EQ(before.count, 3u);

  // The same members twice as far out: the ring's centre and spread double.
  auto moved = std::make_shared<std::vector<geometry::Position>>(*view().positions->positions);
  // Doubling each position doubles their mean and their distances from it, so the expected values
  // follow from the old ones whatever the layout was.
  for (auto& p : *moved) p = {2.0f * p[0], 2.0f * p[1]};
  auto index = std::make_shared<render::scene::SceneIndex>(
      render::scene::build_spatial_index(view().positions->layout_key + 1, view().dataset, moved));
  // Sent with the current generation and a layout key of its own, so it is taken as the answer to
  // the latest request and as a different set of positions.
  deliver(JobMessage{msg::LayoutReady{index, view().layout_generation, std::nullopt}});
  const auto& after = view().groups[0];
  EXPECT_EQ(after.name, "g");
  EXPECT_EQ(after.count, 3u);
  EXPECT_EQ(after.members, before.members);
  EXPECT_NEAR(after.centroid[0], 2.0f * before.centroid[0], 1e-4);
  EXPECT_NEAR(after.centroid[1], 2.0f * before.centroid[1], 1e-4);
  EXPECT_NEAR(after.spread, 2.0f * before.spread, 1e-4);
  // A spread of zero would satisfy the doubling check as well, since twice zero is zero.
  EXPECT_GT(after.spread, 0.0f);
}

// ---- hand-backs of failed and cancelled jobs -----------------------------------------------

TEST_F(Tick, EveryFailedJobKindClearsWhatItsStarterMarked) {
  // `start` sets a request going, and `marked` tells whether its in-flight mark is still there.
  // `marked` is asked twice, once right after the start and once when the window has settled.
  struct Case {
    const char* name;
    std::function<void()> start;
    std::function<bool()> marked;
  };
  // The cases share one window and run in order, so the missing colour property set by the first
  // one stays in the style until the last case replaces it.
  const std::vector<Case> cases = {
      {"style",
       [&] {
         // Starting needs no such property to exist; the job finds that out and fails, which is
         // the way back this test is about.
         view().style.color.source = render::style::Source::property("no such property");
         state::start_style_job(*state_);
       },
       [&] { return view().style_pending; }},
      {"load layout", [&] { state::start_load_layout(*state_, "missing-slot", true); },
       [&] { return view().loading_slot.has_value(); }},
      {"layout",
       [&] {
         auto p = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::Multilevel);
         // The anchor refers to a saved layout that does not exist, so the job fails before it has
         // positions to deliver.
         p.anchor = layout::AnchorParams{std::nullopt, "missing-slot", 1.0};
         view().layout_pending = true;
         state::start_layout_job(*state_, p);
       },
       [&] { return view().layout_pending; }},
      {"analysis",
       [&] {
         state_->pending_color_source = "pr";
         auto r = analysis::registry::RunRequest::make("pagerank");
         r.name = "pr";
         // The algorithm is a real one; it is the scope, a result that was never stored, that
         // makes the run fail. The colouring waiting for `pr` must then be given up, or a later
         // result of that name would recolour the view unasked.
         r.scope = "no-such-result";
         state::start_analysis_job(*state_, r);
       },
       [&] { return state_->pending_color_source.has_value(); }},
      {"community profile", [&] { state::start_profile_job(*state_, "label", 1u); },
       [&] { return state_->panels.profile_busy; }},
      {"find similar", [&] { state::start_find_similar(*state_, 1, 20); }, [&] { return state_->panels.likeness_busy; }},
      {"suggest links", [&] { state::start_suggest_links(*state_, 1, 20); },
       [&] { return state_->panels.likeness_busy; }},
      {"chart", [&] { state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"score", false}}); },
       [&] { return !state_->panels.charts.in_flight.empty(); }},
      {"arrangement",
       [&] {
         (void)state::apply_set_op(*state_, {script::SetOp::Replace, script::cmd::source::Nodes{{"1", "2"}}});
         state::start_arrangement_job(*state_);
       },
       [&] { return state_->panels.arrangement.in_flight.has_value(); }},
      {"community layers",
       [&] {
         // Both layers are made from the groups of a category column, so the style is first
         // brought to `label` and finished; only then are the layers started.
         view().style.color.source = render::style::Source::property("label");
         view().style.meta_graph = view().style.contours = true;
         state::start_style_job(*state_);
         settle();
         state_->interaction_until = window::Clock::now();
         state::start_layer_jobs(*state_);
       },
       [&] { return view().meta_graph.in_flight.has_value() || view().regions.in_flight.has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.start();
    // Asked before a tick has run. A hand-back arrives as a message and takes effect in a tick, so
    // even a job that is already over cannot have cleared the mark yet.
    EXPECT_TRUE(c.marked()) << "the starter marks it";
    settle();
    EXPECT_FALSE(c.marked()) << "the failure hands it back";
    EXPECT_TRUE(last_is_error()) << last_notice();
  }
}

TEST_F(Tick, EachKindsHandBackClearsItsOwnMarkOnly) {
  using jobs::JobKind;
  struct Case {
    // Kind, generation and key together say which request is handed back. A row fills in the ones
    // its kind is matched by: a generation for a style, a key for a chart, and neither for a kind
    // with a plain busy flag.
    JobKind kind;
    std::uint64_t generation;
    std::string key;
    std::function<void()> mark;
    std::function<bool()> marked;
  };
  // The generations are read here, once, while the table is built, so the rows rely on no earlier
  // row moving the counters.
  const std::vector<Case> cases = {
      {JobKind::Style, view().style_generation, "", [&] { view().style_pending = true; },
       [&] { return view().style_pending; }},
      {JobKind::LoadLayout, view().layout_generation, "",
       [&] {
         // Loading a layout sets two marks, and `marked` is true while either is left, so the
         // hand-back has to clear both.
         view().layout_pending = true;
         view().loading_slot = "x";
       },
       [&] { return view().layout_pending || view().loading_slot; }},
      {JobKind::CommunityMetaGraph, 0, "m", [&] { view().meta_graph.in_flight = "m"; },
       [&] { return view().meta_graph.in_flight.has_value(); }},
      {JobKind::CommunityRegions, 0, "r", [&] { view().regions.in_flight = "r"; },
       [&] { return view().regions.in_flight.has_value(); }},
      {JobKind::Arrangement, 0, "a", [&] { state_->panels.arrangement.in_flight = "a"; },
       [&] { return state_->panels.arrangement.in_flight.has_value(); }},
      {JobKind::Sankey, 0, "s", [&] { state_->panels.flows.in_flight = "s"; },
       [&] { return state_->panels.flows.in_flight.has_value(); }},
      {JobKind::CommunityProfile, 0, "", [&] { state_->panels.profile_busy = true; },
       [&] { return state_->panels.profile_busy; }},
      {JobKind::CommunitiesOverTime, 0, "", [&] { state_->panels.tracks_busy = true; },
       [&] { return state_->panels.tracks_busy; }},
      {JobKind::FindSimilar, 0, "", [&] { state_->panels.likeness_busy = true; },
       [&] { return state_->panels.likeness_busy; }},
      {JobKind::SuggestLinks, 0, "", [&] { state_->panels.likeness_busy = true; },
       [&] { return state_->panels.likeness_busy; }},
      {JobKind::CommunityMatrix, 0, "", [&] { state_->panels.matrix_busy = true; },
       [&] { return state_->panels.matrix_busy; }},
      {JobKind::Chart, 0, "c", [&] { state_->panels.charts.in_flight = {"c", "d"}; },
       [&] { return state_->panels.charts.in_flight != std::vector<std::string>{"d"}; }},
      {JobKind::Analysis, 0, "pr", [&] { state_->pending_color_source = "pr"; },
       [&] { return state_->pending_color_source.has_value(); }},
      {JobKind::PrepareRender, 7, "", [&] { state_->render_tab.prepare_pending = 7; },
       [&] { return state_->render_tab.prepare_pending.has_value(); }},
      {JobKind::CheckUpdates, 0, "", [&] { state_->updates.running = state_->updates.manual = true; },
       [&] { return state_->updates.running || state_->updates.manual; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(jobs::fixed_label(c.kind)));
    // First round: the mark is set and a hand-back with another generation and another key
    // arrives.
    c.mark();
    // A hand-back of another request leaves the mark alone.
    deliver(JobMessage{msg::Abandoned{{c.kind, c.generation + 1, c.key + "-other"}}});
    // The kinds listed here have a single busy flag with no key or generation to compare, so a
    // hand-back of the same kind may clear it and nothing is asserted. For the others the mark
    // must survive.
    if (c.kind != JobKind::CommunityProfile && c.kind != JobKind::CommunitiesOverTime &&
        c.kind != JobKind::FindSimilar && c.kind != JobKind::SuggestLinks && c.kind != JobKind::CommunityMatrix &&
        c.kind != JobKind::CheckUpdates) {
      EXPECT_TRUE(c.marked());
    }
    // Set again, because the first hand-back may have cleared a plain flag, and the last check
    // would then pass without the second one doing anything.
    c.mark();
    deliver(JobMessage{msg::Abandoned{{c.kind, c.generation, c.key}}});
    EXPECT_FALSE(c.marked());
  }
}

// A tracks job still running when a new `temporal` result lands hands back the old tracks:
// they are dropped and the next frame asks again. A failed one is not asked for again
// until the result or the dataset changes.
TEST_F(Tick, TracksOfAnOlderTemporalResultAreDroppedAndAFailedOneIsNotAskedAgain) {
  auto& p = state_->panels;
  const auto tracks = std::make_shared<jobs::TracksResult>();
  p.tracks_busy = true;
  // The generation as it was when the running job started. The `temporal` result stored next moves
  // the panel on to a new one, so the answer sent with this number is too old.
  const auto old = p.tracks_generation;
  deliver(JobMessage{msg::AnalysisStored{"temporal"}});
  deliver(JobMessage{msg::CommunitiesOverTime{tracks, old}});
  EXPECT_FALSE(p.tracks);
  // The busy mark goes even though the tracks are dropped; left set, it would keep a new job from
  // being asked for.
  EXPECT_FALSE(p.tracks_busy);
  deliver(JobMessage{msg::CommunitiesOverTime{tracks, p.tracks_generation}});
  EXPECT_EQ(p.tracks, tracks);

  // Listed but not readable: the job fails once, and asking every frame starts nothing.
  p.tracks.reset();
  // Adds an entry with only a name to the list of results. That is enough for the job to be
  // started, and since no files stand behind it the job fails when it reads them.
  const auto list_temporal = [&] {
    analysis::result::Meta meta;
    meta.name = "temporal";
    view().result_list.push_back(meta);
  };
  list_temporal();
  // A starter that begins a job adds a handle and one that declines does not, so the count tells
  // the two apart without waiting for a result.
  const auto started = [&] { return state_->jobs.handles.size(); };
  auto before = started();
  state::start_community_tracking_job(*state_);
  ASSERT_EQ(started(), before + 1);
  drain();
  EXPECT_FALSE(p.tracks);
  EXPECT_FALSE(p.tracks_busy);
  EXPECT_TRUE(last_is_error()) << last_notice();
  before = started();
  // Stands for the window asking on each frame. The failure is remembered, so these calls return
  // without starting a job; otherwise the same error would be posted again and again.
  for (int frame = 0; frame < 3; ++frame) state::start_community_tracking_job(*state_);
  EXPECT_EQ(started(), before);
  deliver(JobMessage{msg::AnalysisStored{"temporal"}});
  // Storing a result brings the list up to date with the bundle, which has no `temporal`, so the
  // entry is put in again before asking.
  list_temporal();
  state::start_community_tracking_job(*state_);
  // The newly stored result clears the memory of the failure, so the same question is allowed once
  // more.
  EXPECT_EQ(started(), before + 1);
  drain();
}

// A failed chart request stays failed until its key (columns, filter, node set) changes,
// so the window asking every frame does not start it again; a cancelled one may be asked again.
TEST_F(Tick, AFailedChartIsNotAskedAgainButACancelledOneIs) {
  auto& charts = state_->panels.charts;
  const auto started = [&] { return state_->jobs.handles.size(); };
  auto before = started();
  state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"no-such-column", false}});
  ASSERT_EQ(started(), before + 1);
  // Read while the request is still in flight, because the hand-back takes the key out of that
  // list. It is then expected among the failed ones.
  const std::string key = charts.in_flight.at(0);
  drain();
  EXPECT_TRUE(charts.in_flight.empty());
  EXPECT_EQ(charts.failed, std::vector<std::string>{key});
  EXPECT_TRUE(std::ranges::any_of(state_->notices, [](const auto& n) { return n.is_error && n.text.starts_with("chart: "); }));
  before = started();
  for (int frame = 0; frame < 3; ++frame) state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"no-such-column", false}});
  EXPECT_EQ(started(), before);
  EXPECT_TRUE(charts.in_flight.empty());

  // New inputs make a new request.
  (void)state::apply_set_op(*state_, {script::SetOp::Replace, script::cmd::source::Nodes{{"1", "2"}}});
  // The chosen nodes are part of the key, so the same missing column with another node set is a
  // different request. It starts, fails as well and adds the second key to the list.
  state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"no-such-column", false}});
  EXPECT_EQ(started(), before + 1);
  drain();
  EXPECT_EQ(charts.failed.size(), 2u);

  // A cancelled request hands back without marking its key failed.
  charts.in_flight = {"c"};
  // The last field says that the request did not fail. Its key `c` leaves the in-flight list
  // without joining the failed ones, so the count stays at 2.
  deliver(JobMessage{msg::Abandoned{{jobs::JobKind::Chart, 0, "c", false}}});
  EXPECT_TRUE(charts.in_flight.empty());
  EXPECT_EQ(charts.failed.size(), 2u);
  before = started();
  // A column that exists: the failures recorded above block only their own keys, and this chart is
  // computed and delivered.
  state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"score", false}});
  EXPECT_EQ(started(), before + 1);
  drain();
  ASSERT_TRUE(charts.histogram);
  EXPECT_TRUE(charts.in_flight.empty());

  // Another dataset forgets the keys: the request that failed here runs there, and the
  // old dataset's charts are gone.
  open(small_bundle("other.zorva"));
  // `charts` still refers to the panel's own object, because panels belong to the window's state
  // and not to the view. Opening another dataset empties it in place.
  EXPECT_TRUE(charts.failed.empty());
  EXPECT_FALSE(charts.histogram);
  before = started();
  state::start_chart_job(*state_, jobs::ChartKind::Histogram, {{"no-such-column", false}});
  EXPECT_EQ(started(), before + 1);
  drain();
  // One and not three: the list was emptied at the opening, so only the request made here is in
  // it.
  EXPECT_EQ(charts.failed.size(), 1u);
}

TEST_F(Tick, ACancelledJobHandsBackWithoutANotice) {
  const auto notices = state_->notices.size();
  // Cleared first, so the mark that has to be gone at the end is the one set by the starter on the
  // next line.
  view().style_pending = false;
  state::start_style_job(*state_);
  // The body may finish before the cancel lands; either way nothing stays pending.
  jobs::cancel(state_->jobs.handles.back());
  settle();
  EXPECT_FALSE(view().style_pending);
  // A cancelled job is not an error to the user. The count is the same as before the start,
  // whether the job was stopped or finished first.
  EXPECT_EQ(state_->notices.size(), notices);
}

}  // namespace
}  // namespace zorva::workbench::testing
