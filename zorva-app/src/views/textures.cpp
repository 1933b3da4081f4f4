/*
 * Keeps one texture per KeyedTexture and makes it again only when its key or the callbacks change.
 * The callbacks sit in one shared record; replacing them raises its generation, and a texture
 * stamped with another generation counts as gone. A request tries the held key first, then an
 * update in place, and a fresh upload last.
 */
#include "views/textures.h"

#include <utility>

namespace zorva::app::views {

namespace {
struct Textures {
  TextureUploader uploader;
  TextureUpdater updater;
  TextureFreer freer;
  std::uint64_t generation = 1;  // of the uploader; a texture of another one is gone
  std::uint64_t made = 0;
};
// Never destroyed: keyed textures held in statics free through it at exit.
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
  if (holds(key)) return id_;
  Textures& t = textures();
  ++t.made;
  if (id() && t.updater && t.updater(id_, width, height, rgba)) {
    key_ = key;
    return id_;
  }
  clear();
  // Stored even if the upload yields null, so a failed picture is not retried on every frame.
  key_ = key;
  generation_ = t.generation;
  id_ = t.uploader ? t.uploader(width, height, rgba) : nullptr;
  return id_;
}

void KeyedTexture::clear() {
  Textures& t = textures();
  // A texture of an older generation is forgotten without calling the new freer, which did not
  // make it.
  if (id() && t.freer) t.freer(id_);
  id_ = nullptr;
  key_.clear();
  generation_ = 0;
}

ImTextureID member_texture(const std::string& key, std::uint32_t n, std::span<const std::uint8_t> rgba) {
  static KeyedTexture member;
  return member.get(key, n, n, rgba);
}

std::uint64_t textures_made() { return textures().made; }

}  // namespace zorva::app::views
