#pragma once
// Pictures the view windows upload once and then draw as one textured rectangle: the
// member matrix and the welcome picture. The window's painter supplies the uploader; with
// none (no painter yet, or a test) nothing is drawn.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zorva::app::views {

// Makes a texture of width x height RGBA pixels (nearest when magnified); 0 when it cannot.
using TextureUploader = std::function<ImTextureID(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba)>;
void set_texture_uploader(TextureUploader uploader);

// The member matrix's texture, made again only when `key` changes.
ImTextureID member_texture(const std::string& key, std::uint32_t n, std::span<const std::uint8_t> rgba);
// How many textures were made so far (for tests).
std::uint64_t textures_made();

}  // namespace zorva::app::views
