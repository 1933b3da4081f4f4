#pragma once
// The parameter record of the community-first layout, with its JSON form. The layout
// request holds it (zorva/layout/driver/params.h).
#include <cstdint>
#include <optional>
#include <string>

#include "zorva/base/json.h"

namespace zorva::layout {

// Pull of the nodes inside a community towards a radius given by their role.
enum class RadialRole : std::uint8_t { OutShare = 0, Depth = 1 };

struct CommunityParams {
  std::string partition = "leiden";
  float spread = 1.25f;
  std::uint32_t sgd_epochs = 60;
  bool hyperbolic = false;
  std::uint64_t snap_min_nodes = 2000;
  std::optional<RadialRole> radial;
  float radial_strength = 0.7f;
  friend bool operator==(const CommunityParams&, const CommunityParams&) = default;
};

constexpr auto describe(json::Tag<RadialRole>) {
  return json::enumeration<RadialRole>("RadialRole", json::variant(RadialRole::OutShare, "out-share", "OutShare"),
                                       json::variant(RadialRole::Depth, "depth", "Depth"));
}

constexpr auto describe(json::Tag<CommunityParams>) {
  using R = CommunityParams;
  return json::record<R>("CommunityParams", json::field("partition", &R::partition),
                         json::field("spread", &R::spread), json::field("sgd_epochs", &R::sgd_epochs),
                         json::field("hyperbolic", &R::hyperbolic), json::field("snap_min_nodes", &R::snap_min_nodes),
                         json::field("radial", &R::radial).with_default(),
                         json::field("radial_strength", &R::radial_strength).with_default());
}

}  // namespace zorva::layout
