#include "window/status_items.h"

#include <imgui.h>

#include <cctype>
#include <cmath>

#include "brand/brand.h"
#include "kit/kit.h"
#include "shell/frame_time.h"
#include "welcome/welcome.h"
#include "window/ui_state.h"
#include "zorva/control-api/progress.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

bool active(const progress::ProgressSnapshot& s) { return static_cast<std::uint8_t>(s.phase) <= 3; }

std::vector<progress::ProgressSnapshot> active_jobs(const ws::WindowState& s) {
  std::vector<progress::ProgressSnapshot> out;
  for (const auto& h : s.jobs.handles)
    if (h.state) {
      auto snap = h.state->snapshot();
      if (active(snap)) out.push_back(std::move(snap));
    }
  return out;
}

std::optional<float> fraction_of(const progress::ProgressSnapshot& s) {
  if (!s.total || *s.total == 0) return std::nullopt;
  return static_cast<float>(static_cast<double>(s.done) / static_cast<double>(*s.total));
}

// The card's single record, kept for the window's life.
std::optional<LoadingBar> g_bar;

}  // namespace

std::string capitalize_first(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string jobs_line(const std::vector<progress::ProgressSnapshot>& jobs) {
  if (jobs.empty()) return {};
  const auto& first = jobs.front();
  std::string out = capitalize_first(first.label);
  if (first.total && *first.total != 0) {
    const float pct = 100.0f * static_cast<float>(first.done) / static_cast<float>(*first.total);
    out += "  " + std::to_string(static_cast<long long>(std::nearbyint(pct))) + "%";
  }
  if (jobs.size() > 1) out += "  +" + std::to_string(jobs.size() - 1);
  return out;
}

bool notice_fresh(std::chrono::steady_clock::time_point posted, std::chrono::steady_clock::time_point now) {
  return now < posted || now - posted < std::chrono::seconds(12);
}

void status_bar(ws::WindowState& s, WindowUi& ui) {
  // Right-aligned: the newest notice while fresh, then the jobs indicator and its spinner.
  const std::string line = jobs_line(active_jobs(s));
  std::optional<kit::StyledText> notice;
  if (!s.notices.empty() && notice_fresh(s.notices.back().time, std::chrono::steady_clock::now())) {
    const ws::Notice& n = s.notices.back();
    notice = kit::StyledText{n.text, kit::Family::Proportional, 11,
                             n.is_error ? kit::Rgba{255, 143, 128, 255} : kit::ink::dim};
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float width = 0.0f;
  if (notice) width += kit::text_size(notice->family, 11, notice->text).x + spacing;
  if (!line.empty()) width += kit::text_size(kit::Family::Proportional, 11, line).x + spacing + 11.0f + spacing;
  width += frame_time_width(s.frame_times);
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  if (notice) {
    kit::label(*notice);
    ImGui::SameLine();
  }
  if (!line.empty()) {
    const kit::Response r = kit::label({line, kit::Family::Proportional, 11, kit::ink::dim});
    r.hover_text("running jobs: click to see them in the Data tab");
    if (ImGui::IsItemClicked(0)) ui.controls_tab = 4;
    ImGui::SameLine();
    kit::spinner(11);
    ImGui::SameLine();
  }
  frame_time(s.frame_times);
}

std::optional<LoadingStage> loading_stage(const ws::WindowState& s) {
  const auto jobs = active_jobs(s);
  if (!s.view) {
    for (const auto& j : jobs) {
      if (j.label == "import") return LoadingStage{"Importing", capitalize_first(j.stage), fraction_of(j), 0, 1, false};
      if (j.label == "open dataset")
        return LoadingStage{"Opening dataset", j.stage.starts_with("open ") ? "Reading the bundle" : capitalize_first(j.stage),
                            std::nullopt, 0.0f, 0.1f, true};
    }
    return std::nullopt;
  }
  const std::string title = s.view->dataset ? s.view->dataset->path.filename().string() : std::string();
  if (jobs.empty()) return LoadingStage{title, "Reading positions", std::nullopt, 0.1f, 0.18f, true};
  const auto& j = jobs.front();
  if (j.label == "load layout") {
    if (auto f = fraction_of(j)) return LoadingStage{title, "Building the spatial index", f, 0.18f, 1.0f, true};
    return LoadingStage{title, "Reading positions", std::nullopt, 0.1f, 0.18f, true};
  }
  return LoadingStage{title, capitalize_first(j.stage), fraction_of(j), 0.0f, 1.0f, false};
}

float advance_bar(std::optional<LoadingBar>& bar, const LoadingStage& st, double now) {
  const std::string key = st.monotonic ? "open" : st.stage;
  if (bar && now - bar->last >= 0.5) bar.reset();
  if (!bar) {
    bar = LoadingBar{key, now, now, 0.0f};
  } else if (bar->key != key) {
    bar->started = now;
    if (!st.monotonic) bar->shown = 0.0f;
    bar->key = key;
  } else if (st.monotonic && st.low > bar->shown) {
    bar->started = now;
  }
  double f = st.fraction ? *st.fraction : 0.85 * (1.0 - std::exp(-(now - bar->started) / 1.5));
  f = std::clamp(f, 0.0, 1.0);
  const double target = st.low + (st.high - st.low) * f;
  float next = static_cast<float>(bar->shown + (target - bar->shown) * (1.0 - std::exp(-12.0 * (now - bar->last))));
  if (st.monotonic) next = std::isnan(next) ? bar->shown : std::max(bar->shown, next);
  bar->shown = next;
  bar->last = now;
  return next;
}

void loading_card(ws::WindowState& s, const std::array<float, 4>& rect) {
  const auto st = loading_stage(s);
  if (!st) {
    g_bar.reset();
    if (!s.view) {
      // The card's import button asks for the Import graph window through the state.
      welcome::Actions actions;
      actions.import_data = [](ws::WindowState& st) { st.import_dialog.show = true; };
      welcome::panel(s, rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1], actions);
    }
    return;
  }
  const double now = ImGui::GetTime();
  const float shown = advance_bar(g_bar, *st, now);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
  ImFont* font = ImGui::GetFont();
  const auto centred = [&](const std::string& t, float size, float y, ImU32 col) {
    const ImVec2 ts = font->CalcTextSizeA(size, 1e9f, 0.0f, t.c_str());
    dl->AddText(font, size, ImVec2(cx - ts.x / 2, y - ts.y / 2), col, t.c_str());
  };
  brand::paint_mark(*dl, {cx - 24, cy - 68, cx + 24, cy - 20}, kit::ink::bright, now);
  centred(st->title, 13.0f, cy + 14, IM_COL32(237, 237, 237, 255));
  dl->AddRectFilled(ImVec2(cx - 130, cy + 37), ImVec2(cx + 130, cy + 39), IM_COL32(31, 31, 31, 31), 1.0f);
  dl->AddRectFilled(ImVec2(cx - 130, cy + 37), ImVec2(cx - 130 + 260 * std::clamp(shown, 0.0f, 1.0f), cy + 39),
                    IM_COL32(237, 237, 237, 255), 1.0f);
  centred(st->stage, 11.0f, cy + 56, IM_COL32(158, 158, 158, 255));
}

}  // namespace zorva::app::ui
