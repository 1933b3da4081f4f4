#pragma once
// How a reader typed a value it hands over: Text means "infer the type from the text";
// the other kinds are fixed by the file's format or by the reader's own rule. Graph-file
// readers report one with each attribute, the node-link scan with each JSON value, and
// the type tallies observe every value by it.
#include <cstdint>

namespace zorva::import::convert {

enum class ValueKind : std::uint8_t { Text = 0, String = 1, Integer = 2, Float = 3, Boolean = 4 };

}  // namespace zorva::import::convert
