/*
 * Supplies the float settings used when a JSON value is written as text.
 */
#include "zorva/control-api/agent/envelope.h"

namespace zorva::agent {

json::WriteOptions write_options() {
  json::WriteOptions o;
  o.floats = format::FloatStyle::json();
  o.widen_f32 = true;
  return o;
}

}  // namespace zorva::agent
