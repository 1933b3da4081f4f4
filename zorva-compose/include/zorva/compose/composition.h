#pragma once
// The composition: the saved render recipe of one dataset (layout, scope, style, camera,
// look, output, animation), kept as renders/<name>.json in the bundle and embedded in every
// render report and frame-folder manifest.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/compose/error.h"
#include "zorva/compose/look.h"
#include "zorva/render/style/style.h"

namespace zorva::compose {

struct Scope {
  std::vector<render::style::Predicate> filters;
  render::style::EdgeView edges;
  friend bool operator==(const Scope&, const Scope&) = default;
};

constexpr auto describe(json::Tag<Scope>) {
  using R = Scope;
  return json::record<R>("Scope", json::field("filters", &R::filters, "node filters").with_default(),
                         json::field("edges", &R::edges, "time window, baseline and types of the edges")
                             .with_default());
}

enum class Mode : std::uint8_t { Image, Video };
constexpr auto describe(json::Tag<Mode>) {
  return json::enumeration<Mode>("Mode", json::variant(Mode::Image, "image", "Image"),
                                 json::variant(Mode::Video, "video", "Video"));
}

// Supersampling: (position + 1) samples along each axis.
enum class Quality : std::uint8_t { Draft, Standard, High, Ultra };
constexpr auto describe(json::Tag<Quality>) {
  return json::enumeration<Quality>(
      "Quality", json::variant(Quality::Draft, "draft", "Draft"),
      json::variant(Quality::Standard, "standard", "Standard"), json::variant(Quality::High, "high", "High"),
      json::variant(Quality::Ultra, "ultra", "Ultra"));
}

enum class VideoFormat : std::uint8_t { H264, Hevc, ProRes, Frames };
constexpr auto describe(json::Tag<VideoFormat>) {
  return json::enumeration<VideoFormat>(
      "VideoFormat", json::variant(VideoFormat::H264, "h264", "H264", "H.264 (MP4)"),
      json::variant(VideoFormat::Hevc, "hevc", "Hevc", "HEVC (MP4)"),
      json::variant(VideoFormat::ProRes, "prores", "ProRes", "ProRes 422 HQ (MOV)"),
      json::variant(VideoFormat::Frames, "frames", "Frames", "PNG frames"));
}
// "H.264 (MP4)", "HEVC (MP4)", "ProRes 422 HQ (MOV)", "PNG frames".
inline std::string_view format_label(VideoFormat f) { return json::doc_of(f); }

struct Output {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  Quality quality = Quality::Standard;
  double fps = 30.0;
  VideoFormat format = VideoFormat::H264;
  bool keep_frames = false;
  std::optional<std::string> destination;  // the last render's path
  friend bool operator==(const Output&, const Output&) = default;
};

constexpr auto describe(json::Tag<Output>) {
  using R = Output;
  return json::record<R>(
      "Output", json::field("width", &R::width, "width in pixels").with_default(),
      json::field("height", &R::height, "height in pixels").with_default(),
      json::field("quality", &R::quality, "supersampling").with_default(),
      json::field<FiniteF64>("fps", &R::fps, "frames per second of a film").with_default(),
      json::field("format", &R::format, "what a film is written as").with_default(),
      json::field("keep_frames", &R::keep_frames, "keep the frames beside a video").with_default(),
      json::field("destination", &R::destination, "where the last render went").with_default());
}

struct Animation {
  std::string script;
  double duration = 10.0;  // seconds
  friend bool operator==(const Animation&, const Animation&) = default;
};

constexpr auto describe(json::Tag<Animation>) {
  using R = Animation;
  return json::record<R>("Animation", json::field("script", &R::script, "keyframe script").with_default(),
                         json::field<FiniteF64>("duration", &R::duration, "length of the film, seconds")
                             .with_default());
}

inline constexpr std::uint32_t kSchema = 1;
inline constexpr std::string_view kZorvaVersion = "1.4.0";

struct Composition {
  std::uint32_t schema = kSchema;
  std::string name;
  std::string dataset_id;
  std::string layout;
  Scope scope;
  render::style::Style style;
  render::style::Camera camera;
  Look look;
  Output output;
  Mode mode = Mode::Image;
  Animation animation;
  double time = 0.0;
  std::uint64_t seed = 0;
  std::map<std::string, std::string> fingerprints;
  std::string zorva_version;
};

constexpr auto describe(json::Tag<Composition>) {
  using R = Composition;
  return json::record<R>(
      "Composition", json::field("schema", &R::schema, "version of the record's form"),
      json::field("name", &R::name, "the composition's name and file name"),
      json::field("dataset_id", &R::dataset_id, "the dataset it was made for"),
      json::field("layout", &R::layout, "layout slot drawn"),
      json::field("scope", &R::scope, "which nodes and edges take part").with_default(),
      json::field("style", &R::style, "colour and size mappings"),
      json::field("camera", &R::camera, "centre and zoom"),
      json::field("look", &R::look, "light and material").with_default(),
      json::field("output", &R::output, "size, quality, rate and format").with_default(),
      json::field("mode", &R::mode, "a still image or a film").with_default(),
      json::field("animation", &R::animation, "keyframe script and length").with_default(),
      json::field<FiniteF64>("time", &R::time, "the moment a still shows, seconds").with_default(),
      json::field("seed", &R::seed, "seed of the decorative light").with_default(),
      json::field("fingerprints", &R::fingerprints, "fingerprints of the inputs").with_default(),
      json::field("zorva_version", &R::zorva_version, "version that created it").with_default());
}

// What writing a record that carries the composition holds at once for its animation
// script, the part of it that grows with the input: the script escaped in the record's
// text as that grows, the copy the record takes and the composition a check reads back,
// with a room for its other fields.
std::uint64_t record_bytes(const Composition& c);

// Reading a composition file's text by the records' rules: any key order, a repeated key
// refused; the error text is the whole sentence with its line and column.
Result<Composition, std::string> read_text(std::string_view text);
// Pretty (two-space, no final line feed) and compact forms. Refused (and nothing
// appended) when a path is not valid text or a value would not read back (a number that
// is not finite), so that whatever is written reloads.
ComposeResult<void> write_pretty(const Composition& c, std::string& out);
ComposeResult<void> write_compact(const Composition& c, std::string& out);

// max(1, round(duration x fps)), halves away from zero, saturating.
std::uint64_t film_frames(const Composition& c);

}  // namespace zorva::compose
