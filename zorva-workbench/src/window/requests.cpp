#include "zorva/workbench/window/requests.h"

#include <string>

#include "zorva/layout/slots/meta.h"

namespace zorva::workbench::window {

script::cmd::Compute compute_command(const layout::LayoutParams& params) {
  std::string text;
  params.serialize(text);
  return script::cmd::Compute{std::string(layout::meta::algorithm_id(params.algorithm.id())),
                              {script::Param{"params", std::move(text)}}};
}

}  // namespace zorva::workbench::window
