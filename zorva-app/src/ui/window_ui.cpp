/*
 * Keeps the panel switches in the kit's memory; reader and writer must build the same key, and the
 * WindowUi argument is unused.
 */
#include "ui/window_ui.h"

#include "kit/kit.h"

namespace zorva::app::ui {

bool panel_flag(const WindowUi&, std::string_view name) {
  return kit::current().memory.GetBool(kit::pair_id("flag", name), name != "lasso-tool");
}

void set_panel_flag(WindowUi&, std::string_view name, bool on) {
  kit::current().memory.SetBool(kit::pair_id("flag", name), on);
}

}  // namespace zorva::app::ui
