#pragma once
// Which nodes the user is looking at besides the display filter: the focus around a node
// (neighbourhood, degree of interest, time-respecting reach), the node set built by set
// operations, the meta-nodes made from node sets, the search, and naming nodes and
// centring on them. Failures are returned as the user's text; nothing changes then.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

struct WindowState;

using Fallible = Result<void, std::string>;

// The degree-of-interest focus: the `keep` most interesting nodes within `hops` of the seed.
void set_focus(WindowState& state, std::uint32_t seed, window::Direction dir, std::uint32_t hops, std::uint32_t keep,
               std::vector<std::uint32_t> expanded);
// The nodes within `hops` of the seed (at most 20000, 2000000 visits).
void focus_neighbourhood(WindowState& state, std::uint32_t seed, window::Direction dir, std::uint32_t hops);
// Adds a seed to the degree-of-interest focus ("expand needs a DOI focus (`doi`)").
Fallible expand_focus(WindowState& state, std::uint32_t node);
// The nodes reachable from the seed by time-respecting paths (forwards), or that reach it.
Fallible describe_reach(WindowState& state, std::uint32_t seed, bool forward);

// Combines the source's nodes with the node set by the operation's mode.
Fallible apply_set_op(WindowState& state, window::SetOp op);
void clear_node_set(WindowState& state);
// The node set as the meta-node `name` (replacing one of that name).
Fallible add_meta_node(WindowState& state, std::string name);
Fallible remove_meta_node(WindowState& state, std::string_view name);
// The `where` term for the nodes of category `code` of `field` (the text of a colour source):
// a categorical property is compared by its category names, any other column by number.
script::cmd::source::Where category_term(const store::dataset::Dataset& ds, std::string_view field, std::uint32_t code);
// The node set of a set operation's source; changes nothing.
Result<window::BitSet, std::string> resolve_node_set(const WindowState& state, const script::cmd::SetSource& source);

// Submits the search text: the exact ID hit is selected and centred, else the text
// properties are searched in the background.
void start_search_job(WindowState& state);
void center_on_node(WindowState& state, std::uint32_t node);
// "no node `{}`" when the ID text names no node.
Result<std::uint32_t, std::string> node_by_id(const window::ViewArea& state, std::string_view id);
// A where-predicate of a set source ("unknown operator `{}`").
Result<window::Predicate, std::string> parse_operator(std::string_view field, std::string_view op, std::string value);

// Selecting: the selection changes, the inspector's page resets, the overlay and labels follow.
void select(WindowState& state, window::Selection item);

// The interest score of the degree-of-interest focus: the stored "pagerank" times the node
// count when one is loaded, else the node's total degree.
double interest_score(const window::ViewArea& state, std::uint32_t node);

}  // namespace zorva::workbench::state
