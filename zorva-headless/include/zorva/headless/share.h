#pragma once
// The share folder: a page, its viewer script and the data of one prepared view, which
// opens offline in a web browser (pan, zoom, hover labels, legend).
//
//   auto p = headless::render_view(bundle, std::move(view), std::nullopt, 1600, 1000, {}, false);
//   auto s = headless::share::write_share_bundle(*p, "view", 1600, 1000, 1000000, "out/share");
//
// data.js is one line: "window.ZORVA_DATA = ", the data object as compact JSON with its
// keys in byte order (colors, edges, labels, legend, meta, positions, sizes), ";\n".
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/headless/error.h"
#include "zorva/store/output.h"

namespace zorva::headless {
struct PreparedRender;
}

namespace zorva::headless::share {

struct ShareSummary {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  bool sampled = false;  // the scope `all` or `view` was thinned to the maximum
  friend bool operator==(const ShareSummary&, const ShareSummary&) = default;
};

// The nodes a scope gives: `view` (inside the prepared camera's rectangle), `all`, or an
// analysis scope ("result/column=value"); each thinned by a stride to about `max`, then
// kept only where the view's filters let them through, ascending, at most `max`.
struct NodeChoice {
  std::vector<std::uint32_t> nodes;
  bool sampled = false;
};
HeadlessResult<NodeChoice> choose_nodes(const PreparedRender& prepared, std::string_view scope, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t max);

// Refuses a maximum of 0, which holds nothing and would divide by zero.
HeadlessResult<> check_max(std::uint64_t max);

// data.js for the scope, in parts to be written one after the other, with the summary of
// what it holds.
struct ShareData {
  std::vector<std::string> parts;
  ShareSummary summary;
  std::string text() const;  // the parts joined
};
HeadlessResult<ShareData> share_data(const PreparedRender& prepared, std::string_view scope, std::uint32_t width,
                                     std::uint32_t height, std::uint64_t max);

// The page and the viewer script, as carried.
std::string_view page_text();
std::string_view viewer_text();

// Whether the folder `dir` is one an earlier share wrote: its index.html is a regular file
// (no link) holding the page a share writes (titled "Zorva view", loading data.js, then
// viewer.js).
bool written_by_share(const zorva::fs::Dir& dir);

// The files a share writes into its folder: index.html, viewer.js, data.js.
std::span<const std::string_view> share_files();
// The share's output as the output check takes it: a folder that gets share_files().
store::output::Request share_request(const std::filesystem::path& out);

// Where the share may go once its output is checked (store::output::check): in an
// existing folder index.html, viewer.js and data.js are replaced only when an earlier
// share wrote it, or with `force`; a folder holding none of them gains them.
HeadlessResult<> check_out(const store::output::Output& out, bool force);

// Computes everything first, then writes index.html, viewer.js and data.js where
// check_out allows it, through the folder the check held. A new folder is built beside
// its place and renamed there (its missing parents made first); in an existing folder the
// three files are each replaced by rename once all three are written, and its other
// files stay. A failure leaves nothing behind and an existing folder as it was. `max` 0
// is refused.
HeadlessResult<ShareSummary> write_share_bundle(const PreparedRender& prepared, std::string_view scope,
                                                std::uint32_t width, std::uint32_t height, std::uint64_t max,
                                                const store::output::Output& out, bool force = false);
// The same at a path, checked first (the bundle shared is the one read).
HeadlessResult<ShareSummary> write_share_bundle(const PreparedRender& prepared, std::string_view scope,
                                                std::uint32_t width, std::uint32_t height, std::uint64_t max,
                                                const std::filesystem::path& out, bool force = false);

}  // namespace zorva::headless::share
