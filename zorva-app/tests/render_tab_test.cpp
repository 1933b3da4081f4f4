// The Render tab drawn frame after frame without a window (a toolkit context of its own):
// on a bundle with a layout it makes a composition, prepares its scene, asks for a preview
// at the frame's pixel size and draws the frame the window uploads; a new look brings a
// new frame. And the window's side: the preview's texture and the output chooser.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <fstream>

#include "kit/kit.h"
#include "painter/textures.h"
#include "platform/dialogs.h"
#include "render/render_tab.h"
#include "ui/area_memory.h"
#include "window/file_dialogs.h"
#include "workbench_fixture.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/render_tab/pane.h"

namespace zorva::app::render {
namespace {

namespace rt = workbench::render_tab;
using namespace std::chrono_literals;

class RenderTabUi : public workbench::testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    state_->gpu = std::make_shared<const gpu::GpuContext>(testkit::shared_context());
    messages_before_ = testkit::shared_context().instance.validation_message_count();
    ui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    kit_ = std::make_unique<kit::Kit>(kit::Fonts::add_to(*io.Fonts, 1.0f));
    kit::bind(kit_.get());
    kit_->probe = &probe_;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    host_.texture = [this](const workbench::jobs::PreviewFrame& frame) {
      uploaded_.push_back(frame.frame_key);
      return reinterpret_cast<ImTextureID>(std::uintptr_t{0x5eed});
    };
  }
  void TearDown() override {
    kit::bind(nullptr);
    ImGui::DestroyContext(ui_);
    WindowTest::TearDown();
    const auto& ctx = testkit::shared_context();
    testkit::pin_driver_libraries();
    ASSERT_TRUE(ctx.queue.wait().has_value());
    EXPECT_EQ(ctx.instance.validation_message_count(), messages_before_) << "the validation layer complained";
  }
  // One frame: the tick, then the tab; true when the tab drew the uploaded picture.
  bool draw() {
    workbench::state::tick(*state_);
    probe_.clear();
    ImGui::NewFrame();
    // The window's host area, as large as the display.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    render::workspace(*state_, host_, ImVec2(0, 0), ImVec2(1280, 800));
    ImGui::End();
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
        if (cmd.TextureId == reinterpret_cast<ImTextureID>(std::uintptr_t{0x5eed})) return true;
      }
    }
    return false;
  }
  bool draw_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < limit) {
      const bool drew = draw();
      if (drew && done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // The rectangle of the `nth` widget labelled `label` in the last frame.
  kit::Rect find(std::string_view label, int nth = 0) {
    for (const auto& [l, r] : probe_)
      if (l == label && nth-- == 0) return r;
    ADD_FAILURE() << "no widget " << label;
    return kit::Rect{-100.0f, -100.0f, -100.0f, -100.0f};
  }
  // Presses the `nth` widget labelled `label`, moves the pointer by `dx` while held, releases;
  // then two frames, so that what the click opened (a question, a list) is laid out.
  void click(std::string_view label, int nth = 0, float dx = 0.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = kit::middle(find(label, nth));
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MousePos.x += dx;
    draw();
    io.MouseDown[0] = false;
    draw();
    draw();
    draw();
  }

  ImGuiContext* ui_ = nullptr;
  std::vector<std::pair<std::string, kit::Rect>> probe_;
  std::unique_ptr<kit::Kit> kit_;
  std::uint64_t messages_before_ = 0;
  RenderHost host_;
  std::vector<std::uint64_t> uploaded_;
};

TEST_F(RenderTabUi, MakesPreparesAndPreviewsACompositionAndFollowsItsLook) {
  open(small_bundle());
  state_->render_tab.workspace = rt::Workspace::Render;
  ASSERT_TRUE(draw_until([&] { return !uploaded_.empty(); }))
      << (state_->notices.empty() ? "" : state_->notices.back().text);
  auto& tab = state_->render_tab;
  ASSERT_TRUE(tab.composition);
  EXPECT_EQ(tab.composition->name, "Composition");
  ASSERT_TRUE(tab.preview_frame);
  EXPECT_EQ(tab.preview_frame->frame_key, rt::frame_key(*tab.composition, std::nullopt));
  // The frame fills the pane beside the 300-point controls, inside its 16-point margins, at
  // the output's aspect.
  EXPECT_EQ(tab.preview_frame->width / 16, 0u + (1280 - 300 - 32) / 16);

  tab.composition->look.bloom = 2.5f;
  const auto key = rt::frame_key(*tab.composition, std::nullopt);
  EXPECT_TRUE(draw_until([&] { return uploaded_.back() == key; }));
}

// The composition list at the top of the Scene page: its actions and its drop-down act on
// the bundle's saved compositions.
TEST_F(RenderTabUi, CompositionListActsOnTheSavedCompositions) {
  open(small_bundle());
  auto& tab = state_->render_tab;
  tab.workspace = rt::Workspace::Render;
  for (int i = 0; i < 50 && !tab.composition; ++i) draw();
  ASSERT_TRUE(tab.composition);
  draw();
  using Names = std::vector<std::string>;

  click("Duplicate");
  EXPECT_EQ(tab.composition->name, "Composition 2");
  EXPECT_EQ(tab.names, (Names{"Composition", "Composition 2"}));

  // Picking the other name in the list makes it the edited one.
  click("render-composition");
  click("Composition", 1);  // the first is the section's title
  EXPECT_EQ(tab.composition->name, "Composition");

  // "Keep" withdraws the question; the list still holds both.
  click("Delete");
  EXPECT_TRUE(tab.delete_confirm);
  click("Keep");
  EXPECT_FALSE(tab.delete_confirm);
  EXPECT_EQ(tab.names.size(), 2u);

  // A rename keeps the name without the blanks around it; OK commits.
  click("Rename");
  ASSERT_TRUE(tab.rename_text);
  EXPECT_EQ(*tab.rename_text, "Composition");
  *tab.rename_text = "  Harbour  ";
  click("OK");
  EXPECT_FALSE(tab.rename_text);
  EXPECT_EQ(tab.composition->name, "Harbour");
  EXPECT_EQ(tab.names, (Names{"Composition 2", "Harbour"}));

  // The question's own "Delete" (the second one) removes the file.
  click("Delete");
  click("Delete", 1);
  EXPECT_EQ(tab.names, (Names{"Composition 2"}));
}

// The controls pane's edge drags its width, kept between 260 and 480 points.
TEST_F(RenderTabUi, ControlsPaneResizesWithinItsBounds) {
  open(small_bundle());
  state_->render_tab.workspace = rt::Workspace::Render;
  draw();
  const auto edge = [&] { return find("render-controls-edge").center()[0]; };
  EXPECT_FLOAT_EQ(edge(), 300.0f);
  const struct {
    float dx, at;
  } drags[] = {{-80.0f, 260.0f}, {40.0f, 300.0f}, {-10.0f, 290.0f}, {400.0f, 480.0f}};
  for (const auto& d : drags) {
    click("render-controls-edge", 0, d.dx);
    EXPECT_FLOAT_EQ(edge(), d.at) << d.dx;
  }
}

// The film's script editor: Enter breaks the line of the working copy, Ctrl+Enter applies
// it (no line break) and leaves the editor holding the keyboard, its cursor where it was;
// "Revert" takes back what was typed; a text that does not parse keeps the applied script.
TEST_F(RenderTabUi, TheScriptEditorsKeysAndButtons) {
  open(small_bundle());
  auto& tab = state_->render_tab;
  tab.workspace = rt::Workspace::Render;
  for (int i = 0; i < 50 && !tab.composition; ++i) draw();
  ASSERT_TRUE(tab.composition);
  rt::set_mode(tab, compose::Mode::Video);
  tab.editor_open = true;
  draw();
  click("render-script");
  ImGuiIO& io = ImGui::GetIO();
  const int enter = 257;  // the windowing back end's Enter
  io.KeyMap[ImGuiKey_Enter] = enter;
  const auto press_enter = [&](bool ctrl) {
    io.KeyCtrl = ctrl;
    io.KeysDown[enter] = true;
    draw();
    io.KeysDown[enter] = false;
    draw();
    io.KeyCtrl = false;
    draw();
  };
  io.AddInputCharactersUTF8("at 1s bloom 2");
  draw();
  press_enter(false);
  EXPECT_EQ(tab.script_text, "at 1s bloom 2\n");
  EXPECT_EQ(tab.composition->animation.script, "");
  io.AddInputCharactersUTF8("at 12s bloom 1");
  draw();
  press_enter(true);
  EXPECT_EQ(tab.script_text, "at 1s bloom 2\nat 12s bloom 1");
  EXPECT_EQ(tab.composition->animation.script, tab.script_text);
  EXPECT_EQ(tab.composition->animation.duration, 12.0);
  draw();  // the field is given the keyboard again over two frames
  EXPECT_TRUE(io.WantTextInput) << "the editor keeps the keyboard";
  io.AddInputCharactersUTF8("\n");
  draw();
  EXPECT_EQ(tab.script_text, "at 1s bloom 2\nat 12s bloom 1\n") << "typing goes on where it stopped";

  click("Revert");
  EXPECT_EQ(tab.script_text, tab.composition->animation.script);
  click("render-script");
  io.AddInputCharactersUTF8("\nat 3s bloom");
  draw();
  press_enter(true);
  ASSERT_TRUE(tab.script_error);
  EXPECT_EQ(tab.composition->animation.script, "at 1s bloom 2\nat 12s bloom 1");
  EXPECT_EQ(compose::timeline::keyframe_times(tab.timeline), (std::vector<double>{1.0, 12.0}));
}

// The window's texture of the shown preview: one upload per arriving frame however many
// frames draw it; a later frame, or the same number in a later epoch, replaces the pixels
// under the same ID.
TEST(PreviewTexture, OneUploadPerFrameReplacedInPlace) {
  const auto id = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
  app::ui::RenderTabMemory memory;
  int made = 0, updated = 0;
  views::set_texture_uploader(
      [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
        ++made;
        return id;
      },
      [&](ImTextureID got, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> px) {
        EXPECT_EQ(got, id);
        EXPECT_EQ(px.size(), std::size_t{w} * h * 4);
        ++updated;
        return true;
      },
      [](ImTextureID) { ADD_FAILURE() << "a replaced preview is updated, not freed"; });
  workbench::jobs::PreviewFrame a;
  a.width = 2;
  a.height = 1;
  a.rgba.assign(8, 1);
  a.number = 5;
  a.epoch = 1;
  workbench::jobs::PreviewFrame b = a, c = a;
  b.number = 6;
  c.epoch = 2;
  EXPECT_EQ(preview_texture(memory, a), id);
  EXPECT_EQ(preview_texture(memory, a), id);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(preview_texture(memory, b), id);
  EXPECT_EQ(preview_texture(memory, c), id);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(updated, 2);
  views::set_texture_uploader(nullptr);
  EXPECT_EQ(preview_texture(memory, a), nullptr);
}

// The output chooser: zenity's arguments for a still and for a film's folder, and what a
// stand-in zenity's answers mean.
TEST(OutputChooser, ArgumentsAndAnswers) {
  rt::PickRequest still{false, "", "Composition.png", "PNG image", "png", std::filesystem::path("/data/out")};
  EXPECT_EQ(platform::picker_args(still),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save as",
                                      "--filename=/data/out/Composition.png", "--file-filter=PNG image | *.png"}));
  // Every format a file may be written in is offered, the first chosen at first.
  EXPECT_EQ(platform::picker_args(ui::export_graph_request()),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save as",
                                      "--filename=graph.gexf", "--file-filter=GEXF 1.3 | *.gexf",
                                      "--file-filter=GraphML | *.graphml"}));
  rt::PickRequest film{true, "Folder for the frames", "", "", "", std::filesystem::path("/data/out")};
  EXPECT_EQ(platform::picker_args(film),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--directory",
                                      "--title=Folder for the frames", "--filename=/data/out/"}));
  // A start given relative to the working folder, as a bundle opened by a relative path
  // gives it, reaches the chooser whole: it would open elsewhere otherwise.
  const std::filesystem::path here = std::filesystem::current_path();
  struct Relative {
    rt::PickRequest request;
    std::string filename;
  };
  const Relative relative[] = {
      {{false, "", "view.json", "", "", std::filesystem::path("b/S.zorva/views")},
       "--filename=" + (here / "b/S.zorva/views/view.json").string()},
      {{false, "Load view", "", "view", "json", std::filesystem::path("b/S.zorva/views"), false},
       "--filename=" + (here / "b/S.zorva/views/").string()},
      {{true, "", "", "", "", std::filesystem::path("../out")}, "--filename=" + (here / "../out/").string()},
  };
  for (const auto& c : relative) {
    const auto args = platform::picker_args(c.request);
    EXPECT_NE(std::find(args.begin(), args.end(), c.filename), args.end()) << c.filename;
  }
  rt::PickRequest nowhere{true, "", "", "", "", std::nullopt};
  EXPECT_EQ(platform::picker_args(nowhere).size(), 6u) << "no --filename without a start";
  rt::PickRequest table{false, "Choose a table", "", "", "", std::nullopt, false};
  EXPECT_EQ(platform::picker_args(table), (std::vector<std::string>{"zenity", "--file-selection", "--title=Choose a table"}))
      << "a file to read is neither saved nor confirmed";

  testkit::TempDir dir("zorva-render-chooser");
  testkit::EnvGuard env;
  env.set("PATH", dir.path().string());
  const auto pick = [&] { return platform::pick(still); };
  EXPECT_TRUE(pick().no_chooser);
  const struct {
    const char* script;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"echo /data/out/mine.png", std::filesystem::path("/data/out/mine.png")},
      {"exit 1", std::nullopt},                        // cancelled
      {"echo /data/out/mine.png; exit 5", std::nullopt},  // failed
      {"true", std::nullopt},                          // no answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::ofstream(dir.path() / "zenity") << "#!/bin/sh\n" << c.script << "\n";
    std::filesystem::permissions(dir.path() / "zenity", std::filesystem::perms::owner_all);
    const auto got = pick();
    EXPECT_FALSE(got.no_chooser);
    EXPECT_EQ(got.path, c.path);
  }
}

}  // namespace
}  // namespace zorva::app::render
