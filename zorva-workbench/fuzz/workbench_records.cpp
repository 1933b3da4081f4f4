// Fuzz target of the workbench's record readers: any bytes as a saved view, preferences and
// an update-feed release. What reads must write and read back as itself (a saved view may
// instead be refused for a number that is not finite); errors must format.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorva/workbench/prefs/prefs.h"
#include "zorva/workbench/files/release.h"
#include "zorva/workbench/files/saved_view.h"

namespace json = zorva::json;
namespace files = zorva::workbench::files;

namespace {

template <class T>
void read_back(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) {
    (void)r.error().text();
    return;
  }
  auto again = json::from_text<T>(json::to_pretty(*r));
  if (!again || !(*again == *r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_back<zorva::workbench::prefs::Prefs>(text);
  read_back<files::Release>(text);
  auto view = files::SavedView::from_json(text);
  if (!view) {
    (void)view.error().text();
    return 0;
  }
  if (auto written = files::saved_view_json(*view)) {
    auto again = files::SavedView::from_json(*written);
    if (!again || !(*again == *view)) std::abort();
  }
  return 0;
}
