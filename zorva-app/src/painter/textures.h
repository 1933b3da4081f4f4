#pragma once
// Pictures the interface uploads once and then draws as textured rectangles: the member
// matrix, the Render tab's preview and the sample stills. The window's painter supplies
// the uploader; with none (no painter yet, or a test) nothing is drawn.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::app::views {

// Makes a texture of width x height RGBA pixels (nearest when magnified); 0 when it cannot.
using TextureUploader = std::function<ImTextureID(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba)>;
// New pixels for a texture the uploader made; false when it cannot.
using TextureUpdater = std::function<bool(ImTextureID id, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba)>;
using TextureFreer = std::function<void(ImTextureID id)>;
// Textures made by an earlier uploader are forgotten, not freed: their owner is gone.
void set_texture_uploader(TextureUploader uploader, TextureUpdater updater = {}, TextureFreer freer = {});

// One picture that is uploaded again only when its key changes; the last one is replaced
// in place, or freed when it goes.
class KeyedTexture {
 public:
  KeyedTexture() = default;
  KeyedTexture(const KeyedTexture&) = delete;
  KeyedTexture& operator=(const KeyedTexture&) = delete;
  ~KeyedTexture() { clear(); }

  // True when the picture for `key` is uploaded (or its upload failed) under this uploader.
  bool holds(std::string_view key) const;
  // The picture for `key`, uploaded when the key changed.
  ImTextureID get(std::string_view key, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  // The picture held, null when none.
  ImTextureID id() const;
  void clear();

 private:
  std::string key_;
  ImTextureID id_ = nullptr;
  std::uint64_t generation_ = 0;
};

// The member matrix's texture in `held`, made again only when `key` changes.
ImTextureID member_texture(KeyedTexture& held, const std::string& key, std::uint32_t n,
                           std::span<const std::uint8_t> rgba);
// The zoomed or minified member matrix: the square of `span` cells from (row0, col0) of the
// n x n picture reduced to out x out pixels, in `held`, made again only when `key` changes.
ImTextureID member_view_texture(KeyedTexture& held, const std::string& key, std::uint32_t out,
                                std::span<const std::uint8_t> rgba);
// Reduces the square of `span` cells from (row0, col0) of an n x n RGBA picture to out x out
// pixels (out <= span), each the strongest cell it covers (opaque first, then the brightest),
// so that one filled cell stays visible however far the picture is shrunk.
std::vector<std::uint8_t> pool_max(std::span<const std::uint8_t> rgba, std::uint32_t n, std::uint32_t row0,
                                   std::uint32_t col0, std::uint32_t span, std::uint32_t out);
// How many textures were made so far (for tests).
std::uint64_t textures_made();

}  // namespace zorva::app::views
