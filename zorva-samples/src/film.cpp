/*
 * Opens the bundle, loads the named composition, switches its output format to frames and saves it
 * back under the same bundle, returning the first error; it renders nothing itself.
 */
#include "film.h"

#include "zorva/compose/job.h"
#include "zorva/store/dataset.h"

namespace zorva::samples {

Result<void, std::string> film_as_frames(const std::filesystem::path& bundle, std::string_view composition) {
  auto ds = store::dataset::open(bundle);
  if (!ds) return fail(ds.error().text());
  auto comp = compose::job::load_composition(*ds, composition);
  if (!comp) return fail(comp.error().text());
  comp->output.format = compose::VideoFormat::Frames;
  if (auto saved = compose::job::save_composition(*ds, *comp); !saved) return fail(saved.error().text());
  return {};
}

}  // namespace zorva::samples
