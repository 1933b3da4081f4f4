#include "views/textures.h"

#include <utility>

namespace zorva::app::views {

namespace {
struct Textures {
  TextureUploader uploader;
  std::string member_key;
  ImTextureID member = nullptr;
  std::uint64_t made = 0;
};
Textures& textures() {
  static Textures t;
  return t;
}
}  // namespace

void set_texture_uploader(TextureUploader uploader) { textures().uploader = std::move(uploader); }

ImTextureID member_texture(const std::string& key, std::uint32_t n, std::span<const std::uint8_t> rgba) {
  Textures& t = textures();
  if (key != t.member_key) {
    t.member_key = key;
    t.member = t.uploader ? t.uploader(n, n, rgba) : nullptr;
    ++t.made;
  }
  return t.member;
}

std::uint64_t textures_made() { return textures().made; }

}  // namespace zorva::app::views
