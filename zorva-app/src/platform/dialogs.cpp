/*
 * Builds a zenity command line from a PickRequest, runs it and reads the chosen path from what the
 * program prints. picker_args makes the arguments, pick runs them and tells a cancel from a
 * chooser that could not be run, and ask turns the latter into a notice. pick_earlier_version is
 * ask with a request made by folder.
 */
#include "platform/dialogs.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <string_view>
#include <utility>

#include "zorva/base/process.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/state/notices.h"

namespace zorva::app::platform {

std::vector<std::string> picker_args(const workbench::render_tab::PickRequest& r) {
  std::vector<std::string> args{"zenity", "--file-selection"};
  if (r.save) args.insert(args.end(), {"--save", "--confirm-overwrite"});
  if (r.folder) args.emplace_back("--directory");
  args.push_back("--title=" + (r.title.empty() ? std::string(r.folder ? "Choose a folder" : "Save as") : r.title));
  // A trailing separator opens the folder itself; a name is offered in it. The chooser does
  // not resolve a relative start (it opens where it likes): it is given an absolute one.
  std::filesystem::path start = r.start.value_or(std::filesystem::path());
  if (!start.empty()) {
    std::error_code ec;
    // If the working folder cannot be resolved, the start stays as it was given.
    if (auto whole = std::filesystem::absolute(start, ec); !ec) start = std::move(whole);
  }
  // With the working folder /home/u and the start "out", a suggested "a.svg" gives
  // /home/u/out/a.svg, and no suggestion gives /home/u/out/. A suggestion without a start is
  // passed as a bare name.
  if (!r.suggested.empty())
    start /= r.suggested;
  else if (!start.empty())
    start /= "";
  if (!start.empty()) args.push_back("--filename=" + start.string());
  if (!r.folder && !r.extension.empty())
    args.push_back("--file-filter=" + (r.filter_name.empty() ? r.extension : r.filter_name) + " | *." + r.extension);
  if (!r.folder)
    for (const auto& f : r.more_filters) args.push_back("--file-filter=" + f.name + " | *." + f.extension);
  return args;
}

bool chooser_available() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    // The last entry has no ':' after it, so the search result is capped at the length of the
    // rest.
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(std::string(dirs.substr(0, end))) / "zenity";
    // An empty entry, as in "/bin::/usr/bin", has end 0 and is skipped, not read as the working
    // folder.
    if (end > 0 && ::access(candidate.c_str(), X_OK) == 0) return true;
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  return false;
}

PickResult pick(const workbench::render_tab::PickRequest& request) {
  auto run = process::run(picker_args(request));
  // A run that could not be made is what sets no_chooser; ask relies on it to tell this from a
  // cancel.
  if (!run) return {std::nullopt, true};
  // Exit 1 is a cancel; anything else without a path is one too.
  std::string out = run->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (run->status != 0 || out.empty()) return {};
  return {std::filesystem::path(out), false};
}

std::optional<std::filesystem::path> ask(workbench::window::PanelsArea& state,
                                         const workbench::render_tab::PickRequest& request) {
  auto got = pick(request);
  if (got.no_chooser)
    workbench::state::notify(state, "this action is not available in this build: no file chooser (zenity) found", true);
  return got.path;
}

workbench::render_tab::PickRequest folder(std::string title) {
  workbench::render_tab::PickRequest r;
  r.folder = true;
  r.save = false;
  r.title = std::move(title);
  return r;
}

std::optional<std::filesystem::path> pick_earlier_version(workbench::window::PanelsArea& state, std::string_view title) {
  return ask(state, folder(std::string(title)));
}

}  // namespace zorva::app::platform
