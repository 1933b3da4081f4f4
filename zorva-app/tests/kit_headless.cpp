/*
 * Runs the kit's widgets in a toolkit context with no window, so that a test can draw, point and
 * read back what was drawn. Clicks, drags and text capture all go through one frame routine, which
 * empties the probe list, draws the body in a fixed panel and renders. The lookups by label
 * therefore see the latest frame alone. Input goes to the current context, so with several
 * instances enter() must come first.
 */
#include "kit_headless.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zorva::app::testing {

Headless::Headless(ImVec2 panel_size) : size_(panel_size) {
  ctx_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  // The display holds the whole panel: the toolkit takes no pointer outside it.
  io.DisplaySize = {std::max(1024.0f, panel_size.x + 20.0f), std::max(768.0f, panel_size.y + 20.0f)};
  kit_ = std::make_unique<kit::Kit>(kit::Fonts::add_to(*io.Fonts, 1.0f));
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Fetching the pixels builds the atlas, which NewFrame needs; the pixels themselves go unused.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  kit::bind(kit_.get());
  kit_->probe = &probe_;
  // Off the panel, so nothing is hovered until a test moves the pointer.
  io.MousePos = {-100.0f, -100.0f};
}

void Headless::enter() {
  ImGui::SetCurrentContext(ctx_);
  kit::bind(kit_.get());
}

Headless::~Headless() {
  kit::bind(nullptr);
  ImGui::DestroyContext(ctx_);
}

void Headless::frame(const std::function<void()>& body) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = pending_dt_;
  // A step set by advance() lasts one frame, then the time step is 1/60 s again.
  pending_dt_ = 1.0f / 60.0f;
  probe_.clear();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({10.0f, 10.0f});
  ImGui::SetNextWindowSize(size_);
  ImGui::Begin("panel", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings);
  draw_list_ = ImGui::GetWindowDrawList();
  body();
  ImGui::End();
  ImGui::Render();
}

void Headless::click(ImVec2 at, const std::function<void()>& body) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  frame(body);
  io.MouseDown[0] = true;
  frame(body);
  io.MouseDown[0] = false;
  frame(body);
}

void Headless::drag(ImVec2 from, ImVec2 to, const std::function<void()>& body) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = from;
  frame(body);
  io.MouseDown[0] = true;
  frame(body);
  io.MousePos = to;
  frame(body);
  io.MouseDown[0] = false;
  frame(body);
}

kit::Rect Headless::find(std::string_view label, int nth) const {
  for (const auto& [l, r] : probe_) {
    // The count drops only on a matching label: nth = 1 passes over the first match and returns
    // the second.
    if (l == label && nth-- == 0) return r;
  }
  ADD_FAILURE() << "no widget labelled \"" << label << "\"";
  return {};
}

int Headless::count(std::string_view label) const {
  int n = 0;
  for (const auto& [l, r] : probe_) n += l == label ? 1 : 0;
  return n;
}

bool Headless::has(std::string_view label) const {
  for (const auto& [l, r] : probe_) {
    if (l == label) return true;
  }
  return false;
}

std::string Headless::shown_text(const std::function<void()>& body) {
  // Logged to a stream rather than the toolkit's buffer: ending a popup or tooltip window
  // stops the log and empties that buffer, which would lose every text before it.
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* sink = ::open_memstream(&data, &size);
  frame([&] {
    // LogFinish flushes a TTY log without closing it, so the stream is still open for the fclose
    // below, which settles data and size.
    ImGui::LogBegin(ImGuiLogType_TTY, 0);
    ImGui::GetCurrentContext()->LogFile = sink;
    body();
    ImGui::LogFinish();
  });
  std::fclose(sink);
  const std::string out(data, size);
  std::free(data);
  return as_shown(out);
}

std::string Headless::as_shown(std::string_view text) {
  std::string flat;
  for (const char ch : text) {
    const bool blank = ch == '\n' || ch == ' ';
    // Leading blanks vanish but a trailing one stays: "\n a  b\n" gives "a b ".
    if (blank && (flat.empty() || flat.back() == ' ')) continue;
    flat += blank ? ' ' : ch;
  }
  return flat;
}

}  // namespace zorva::app::testing
