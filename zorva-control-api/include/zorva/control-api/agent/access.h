#pragma once
// The access levels of an agent profile, apart from the tool table so that the profiles
// can name them without the request and response descriptions.
#include <cstdint>

#include "zorva/base/json/describe.h"

namespace zorva::agent {

// Profile access levels, least first.
enum class Access : std::uint8_t { Inspect, Assist, Export };
constexpr auto describe(json::Tag<Access>) {
  return json::enumeration<Access>("Access", json::variant(Access::Inspect, "inspect"),
                                   json::variant(Access::Assist, "assist"), json::variant(Access::Export, "export"));
}

}  // namespace zorva::agent
