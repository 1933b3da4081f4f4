#include "platform/dialogs.h"

#include "zorva/base/process.h"
#include "zorva/workbench/render/workspace.h"

namespace zorva::app::platform {

std::vector<std::string> picker_args(const workbench::render_tab::PickRequest& r) {
  std::vector<std::string> args{"zenity", "--file-selection", "--save", "--confirm-overwrite"};
  if (r.folder) args.emplace_back("--directory");
  args.push_back("--title=" + (r.title.empty() ? std::string(r.folder ? "Choose a folder" : "Save as") : r.title));
  // A trailing separator opens the folder itself; a name is offered in it.
  std::filesystem::path start = r.start.value_or(std::filesystem::path());
  if (!r.suggested.empty())
    start /= r.suggested;
  else if (!start.empty())
    start /= "";
  if (!start.empty()) args.push_back("--filename=" + start.string());
  if (!r.folder && !r.extension.empty())
    args.push_back("--file-filter=" + (r.filter_name.empty() ? r.extension : r.filter_name) + " | *." + r.extension);
  return args;
}

PickResult pick(const workbench::render_tab::PickRequest& request) {
  auto run = process::run(picker_args(request));
  if (!run) return {std::nullopt, true};
  // Exit 1 is a cancel; anything else without a path is one too.
  std::string out = run->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (run->status != 0 || out.empty()) return {};
  return {std::filesystem::path(out), false};
}

}  // namespace zorva::app::platform
