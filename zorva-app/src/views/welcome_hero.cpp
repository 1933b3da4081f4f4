// The welcome sheet's hero panel: a wide picture fading into the card that carries the
// tour offer, the card painted under both.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "views/paint.h"
#include "views/views.h"

namespace zorva::app::views {

HeroLayout welcome_hero(float width, std::array<std::uint8_t, 4> card, ImTextureID picture,
                        const std::function<void()>& tour_offer) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
  dl->ChannelsSplit(2);  // the card goes under everything the panel draws
  dl->ChannelsSetCurrent(1);
  HeroLayout out;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const Rect pic{at.x, at.y, at.x + width, at.y + width * 9.0f / 16.0f};
  out.picture = {pic.min_x, pic.min_y, pic.max_x, pic.max_y};
  ImGui::Dummy({width, pic.height()});
  const ImU32 card_color = pm(card);
  if (picture) {
    dl->AddImageRounded(picture, at, {pic.max_x, pic.max_y}, {0, 0}, {1, 1}, IM_COL32_WHITE, 6.0f,
                        ImDrawFlags_RoundCornersTop);
    const float mid = (pic.min_y + pic.max_y) / 2.0f;
    const ImU32 clear = render::style::with_alpha(card_color, 0);
    dl->AddRectFilledMultiColor({at.x, mid}, {pic.max_x, pic.max_y + 1.0f}, clear, clear, card_color, card_color);
  }
  // The offer starts 34 points up, over the faded part, inside margins of 28, 28, 0, 24.
  out.offer_top = pic.max_y - 34.0f;
  ImGui::SetCursorScreenPos({at.x + 28.0f, out.offer_top});
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 56.0f);
  ImGui::PushTextWrapPos(at.x + width - 28.0f);
  if (tour_offer) tour_offer();
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = std::max(ImGui::GetItemRectMax().y, out.offer_top) + 24.0f;
  ImGui::SetCursorScreenPos({at.x, bottom});
  ImGui::Dummy({width, 0.0f});
  out.card = {at.x, at.y, at.x + width, bottom};

  dl->ChannelsSetCurrent(0);
  // No blur in this painter: the shadow (16 down, blur 40, black at 150) is nested layers
  // 10 points apart whose summed opacity follows the blurred edge, a Gaussian of sigma 20.
  {
    const double peak = 150.0 / 255.0;
    const auto blurred = [&](double d) { return peak * 0.5 * std::erfc(d / (20.0 * std::sqrt(2.0))); };
    double covered = 0.0;
    for (int grow = 40; grow >= -10; grow -= 10) {
      const double want = blurred(grow - 5.0);
      const double alpha = 1.0 - (1.0 - want) / (1.0 - covered);
      covered = want;
      const float g = static_cast<float>(grow);
      const std::uint8_t a = render::style::unit_byte(static_cast<float>(alpha));
      dl->AddRectFilled({at.x - g, at.y + 16.0f - g}, {at.x + width + g, bottom + 16.0f + g}, pm(0, 0, 0, a),
                        std::max(6.0f + g, 0.0f));
    }
  }
  dl->AddRectFilled(at, {at.x + width, bottom}, card_color, 6.0f);
  dl->AddRect({at.x + 0.5f, at.y + 0.5f}, {at.x + width - 0.5f, bottom - 0.5f}, grey(22), 6.0f, 0, 1.0f);
  dl->ChannelsMerge();
  ImGui::PopStyleVar();
  return out;
}

}  // namespace zorva::app::views
