#include "outputs.h"

#include <cstdio>
#include <cstdlib>

#include "zorva/store/bundle.h"

namespace zorva::cli {

const store::output::Output* CheckedOutputs::find(std::string_view id) const {
  for (const auto& [name, out] : outputs_)
    if (name == id) return &out;
  return nullptr;
}

const store::output::Output& CheckedOutputs::at(std::string_view id) const {
  if (const auto* out = find(id)) return *out;
  std::fprintf(stderr, "zorva-graph: no checked output `%.*s`\n", static_cast<int>(id.size()), id.data());
  std::abort();
}

CommandResult<CheckedOutputs> check_outputs(std::span<const Output> outputs,
                                            std::span<const std::filesystem::path> inputs) {
  CheckedOutputs checked;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = outputs[i];
    auto out = store::output::check(o.request, inputs);
    if (!out) {
      const store::output::Refusal& r = out.error();
      if (r.why == store::output::Refusal::Why::Unusable) return fail(error::from_io_error_at(r.path, r.io));
      return fail(error::format_message("{}", r.text(o.arg->output, "--" + o.arg->long_name)));
    }
    // A folder's writer makes it first, with its missing parents: outputs after it are
    // judged with those folders there (bench's report beside its work folder). Made folders
    // go again, while empty, when a later output is refused.
    if (o.request.writes == Writes::Folder && i + 1 < outputs.size()) {
      if (auto made = out->folder(); !made) return fail(error::from_io_error_at(o.request.path, made.error()));
    }
    checked.add(o.arg->id, std::move(*out));
  }
  return checked;
}

CommandResult<> check_bundle_added_to(const std::filesystem::path& bundle) {
  if (auto ok = store::bundle::check_own_folders(bundle); !ok)
    return fail(error::unless_no_bundle(bundle, error::from_dataset_error(std::move(ok.error()))));
  return {};
}

}  // namespace zorva::cli
