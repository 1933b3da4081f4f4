// The Agent access window's rows ("Copy" puts the command on the clipboard, "Stop" makes
// the job the pending stop) and the description of a colour or size mapping to an agent.
#include "agent/host.h"
#include "views/agent_rows.h"
#include "views_fixture.h"
#include "zorva/control/handles.h"
#include "zorva/control/service/service.h"
#include "zorva/render/style/source.h"

namespace zorva::app::views::testing::views_agent_test {
namespace {

using ViewsAgent = ViewsTest;

TEST_F(ViewsAgent, CopyPutsTheWholeCommandOnTheClipboard) {
  const std::string command = "claude mcp add zorva -- \"/opt/zorva dir/zorva-mcp\" serve";
  const auto draw = [&] {
    command_row("Claude Code", command);
    command_row("Check", "zorva-mcp check");
  };
  ImGui::SetClipboardText("");
  frame(draw);
  std::vector<kit::Rect> copies;
  for (const auto& [label, rect] : probe_)
    if (label == "Copy") copies.push_back(rect);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_FLOAT_EQ(copies[0].height(), 24.0f);  // the regular size
  frame(draw);
  EXPECT_STREQ(ImGui::GetClipboardText(), "") << "nothing without a click";
  click(kit::middle(copies[0]), draw);
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), command);
}

TEST_F(ViewsAgent, StopReplacesThePendingStop) {
  std::optional<std::string> stop;
  const auto draw = [&] {
    for (const char* id : {"job_1", "job_2"}) {
      ImGui::PushID(id);
      job_row(std::string("analysis ") + id, id, stop);
      ImGui::PopID();
    }
  };
  frame(draw);
  std::vector<kit::Rect> stops;
  for (const auto& [label, rect] : probe_)
    if (label == "Stop") stops.push_back(rect);
  ASSERT_EQ(stops.size(), 2u);
  stop = "job_0";
  frame(draw);
  EXPECT_EQ(stop, "job_0") << "no click leaves it alone";
  click(kit::middle(stops[1]), draw);
  EXPECT_EQ(stop, "job_2");
}

// The view's colour and size sources as an agent reads them: the script text, and the
// column it names (a stored result by its handle, a property by its bare name, a degree).
TEST_F(ViewsAgent, MappingDescriptions) {
  open_colored();
  const auto& ds = *state_->view->dataset;
  const auto handle = control::handles::result_id(ds, "leiden");
  ASSERT_TRUE(handle);
  using zorva::agent::ColumnRef;
  using zorva::agent::DegreeColumn;
  using zorva::agent::DegreeDirection;
  using zorva::agent::PropertyColumn;
  using zorva::agent::ResultColumn;
  struct Case {
    const char* source;
    const char* text;
    std::optional<ColumnRef> column;
  };
  const Case cases[] = {
      {"analysis:leiden/community", "analysis:leiden/community",
       ColumnRef(ResultColumn{*handle, std::string("community")})},
      {"analysis:leiden/", "analysis:leiden/", ColumnRef(ResultColumn{*handle, std::string()})},
      {"analysis:leiden", "analysis:leiden", ColumnRef(ResultColumn{*handle, std::nullopt})},
      {"analysis:gone/x", "analysis:gone/x", std::nullopt},  // not stored in the bundle
      {"out-degree", "out-degree", ColumnRef(DegreeColumn{DegreeDirection::Out})},
      {"in-degree", "in-degree", ColumnRef(DegreeColumn{DegreeDirection::In})},
      {"score", "score", ColumnRef(PropertyColumn{"score"})},
      {"prop:none", "prop:none", ColumnRef(PropertyColumn{"none"})},
      {"none", "none", std::nullopt},
  };
  agent::Access access;
  agent::WindowHost host(*state_, access);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    state_->view->style.color.source = render::style::Source::parse(c.source);
    state_->view->style.size.source = render::style::Source::parse(c.source);
    const auto view = host.describe_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->style.color.source, c.text);
    EXPECT_EQ(view->style.color.column, c.column);
    EXPECT_EQ(view->style.size, view->style.color);
  }

  // The result deleted from the bundle: the text stays, the column goes.
  state_->view->style.color.source = render::style::Source::parse("analysis:leiden/community");
  fs::remove_all(ds.path / "derived" / "analysis" / "leiden");
  const auto view = host.describe_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->style.color.source, "analysis:leiden/community");
  EXPECT_FALSE(view->style.color.column);
}

}  // namespace
}  // namespace zorva::app::views::testing::views_agent_test
