/*
 * Turns the state behind an exported picture into a pretty-printed JSON document and writes it
 * beside the image. image_state_json builds the tree and write_image_state stores its text, so
 * both share one format.
 */
#include "zorva/workbench/state/image_state.h"

#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "files/json_forms.h"

namespace zorva::workbench::state {

namespace {

template <class T>
json::Value tree(const T& v) {
  return files::to_value_tree(v);
}

}  // namespace

// Keys are added in alphabetical order; a new one goes in at its sorted place to keep that order.
std::string image_state_json(const ImageState& s) {
  json::Value::Object camera;
  camera.emplace_back("center", json::Value::array({json::Value(s.camera.center[0]), json::Value(s.camera.center[1])}));
  camera.emplace_back("zoom", json::Value(s.camera.zoom * 2.0));
  json::Value::Object doc;
  doc.emplace_back("camera", json::Value::object(std::move(camera)));
  doc.emplace_back("dataset_id", json::Value(s.dataset_id));
  doc.emplace_back("edges", tree(s.edges));
  doc.emplace_back("filters", tree(s.filters));
  doc.emplace_back("fingerprints", tree(s.fingerprints));
  // A missing layout is written as a null value, so the key is present either way.
  doc.emplace_back("layout", s.layout ? json::Value(*s.layout) : json::Value());
  doc.emplace_back("legend", json::Value(json::debug_text(s.legend)));
  doc.emplace_back("mode", json::Value(json::debug_name_of(s.mode)));
  doc.emplace_back("note", json::Value(s.directed ? kImageNote : kUndirectedImageNote));
  doc.emplace_back("size", json::Value::array({json::Value(s.size[0]), json::Value(s.size[1])}));
  doc.emplace_back("stats", json::Value(json::debug_text(s.stats)));
  doc.emplace_back("style", tree(s.style));
  doc.emplace_back("zorva_version", json::Value("1.4.0"));
  return files::to_pretty_text(json::Value::object(std::move(doc)));
}

// The file takes the image's path with its extension changed: `a.png` gets `a.json`. A failed
// write comes back as the error's text.
Result<void, std::string> write_image_state(const fs::Place& png, const ImageState& state) {
  if (auto ok = fs::write_atomic(png.with_extension("json"), image_state_json(state)); !ok) return fail(ok.error().text());
  return {};
}

}  // namespace zorva::workbench::state
