/*
 * Keeps uploaded pictures by key and shrinks pixel squares for display. The callbacks and a
 * generation number are shared by all KeyedTextures; each remembers the generation it was made
 * under, so installing new callbacks makes older ids read as null. get() tries the held picture
 * first, then an update in place, then a fresh upload.
 */
#include "painter/textures.h"

#include <algorithm>
#include <utility>

namespace zorva::app::views {

namespace {
struct Textures {
  TextureUploader uploader;
  TextureUpdater updater;
  TextureFreer freer;
  // Starts at 1 because an empty KeyedTexture carries 0 and must never match.
  std::uint64_t generation = 1;  // of the uploader; a texture of another one is gone
  std::uint64_t made = 0;
};
// Never destroyed: keyed textures free through it whenever they go, at exit too.
Textures& textures() {
  static Textures& t = *new Textures;
  return t;
}
}  // namespace

void set_texture_uploader(TextureUploader uploader, TextureUpdater updater, TextureFreer freer) {
  Textures& t = textures();
  t.uploader = std::move(uploader);
  t.updater = std::move(updater);
  t.freer = std::move(freer);
  ++t.generation;
}

bool KeyedTexture::holds(std::string_view key) const {
  return generation_ == textures().generation && key_ == key;
}

ImTextureID KeyedTexture::id() const { return generation_ == textures().generation ? id_ : nullptr; }

ImTextureID KeyedTexture::get(std::string_view key, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) {
  // A failed upload also keeps its key, so it returns null here without another try until the key
  // or the uploader changes.
  if (holds(key)) return id_;
  Textures& t = textures();
  // Counts every miss, including updates in place and uploads that fail.
  ++t.made;
  if (id() && t.updater && t.updater(id_, width, height, rgba)) {
    key_ = key;
    return id_;
  }
  // Must run before generation_ is renewed: clear() relies on the old value to avoid handing an
  // earlier uploader's id to the present freer.
  clear();
  key_ = key;
  generation_ = t.generation;
  id_ = t.uploader ? t.uploader(width, height, rgba) : nullptr;
  return id_;
}

void KeyedTexture::clear() {
  Textures& t = textures();
  if (id() && t.freer) t.freer(id_);
  id_ = nullptr;
  key_.clear();
  generation_ = 0;
}

ImTextureID member_texture(KeyedTexture& held, const std::string& key, std::uint32_t n,
                           std::span<const std::uint8_t> rgba) {
  return held.get(key, n, n, rgba);
}

ImTextureID member_view_texture(KeyedTexture& held, const std::string& key, std::uint32_t out,
                                std::span<const std::uint8_t> rgba) {
  return held.get(key, out, out, rgba);
}

std::vector<std::uint8_t> pool_max(std::span<const std::uint8_t> rgba, std::uint32_t n, std::uint32_t row0,
                                   std::uint32_t col0, std::uint32_t span, std::uint32_t out) {
  std::vector<std::uint8_t> pooled(std::size_t{out} * out * 4, 0);
  // Unusable arguments give a fully transparent picture. The sums are 64-bit so that a large
  // offset cannot wrap past the check.
  if (out == 0 || span < out || row0 + std::uint64_t{span} > n || col0 + std::uint64_t{span} > n ||
      rgba.size() < std::size_t{n} * n * 4)
    return pooled;
  // Splits the span without gaps or overlaps: 10 cells into 4 pixels gives the bounds 0, 2, 5, 7,
  // 10.
  const auto bound = [&](std::uint32_t p) { return static_cast<std::uint32_t>(std::uint64_t{p} * span / out); };
  for (std::uint32_t py = 0; py < out; ++py) {
    for (std::uint32_t px = 0; px < out; ++px) {
      std::uint32_t best = 0;
      const std::uint8_t* pick = nullptr;
      for (std::uint32_t i = bound(py); i < bound(py + 1); ++i) {
        const std::uint8_t* row = rgba.data() + (std::size_t{row0 + i} * n + col0) * 4;
        for (std::uint32_t j = bound(px); j < bound(px + 1); ++j) {
          const std::uint8_t* c = row + std::size_t{j} * 4;
          // One step of alpha weighs 1024, more than the largest colour sum of 765, so colour
          // decides only between equal alphas. On a tie the first cell stays.
          const std::uint32_t rank = (std::uint32_t{c[3]} << 10) + c[0] + c[1] + c[2];
          if (rank > best) best = rank, pick = c;
        }
      }
      if (pick) std::copy(pick, pick + 4, pooled.begin() + (std::size_t{py} * out + px) * 4);
    }
  }
  return pooled;
}

std::uint64_t textures_made() { return textures().made; }

}  // namespace zorva::app::views
