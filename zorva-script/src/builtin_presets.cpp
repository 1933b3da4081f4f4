/*
 * Holds the preset texts that are compiled into the program and, on each call of builtin(), turns
 * them into Preset values by running them through parse, in the order of the array.
 */
#include <cstdlib>
#include <string_view>

#include <fmt/core.h>

#include "zorva/script/presets.h"

namespace zorva::script::presets {

namespace {

// One entry is one whole preset text: neighbouring literals join into it and the comma ends it, so
// inner lines need their own \n. Names must agree within a text: `name=feeds` in the analyze line
// is what `analysis:feeds` refers to below it, and `$seed` must be declared by a `# param seed`
// line.
constexpr std::string_view kBuiltin[] = {
    "# preset: feeds\n"
    "# title: What feeds this node\n"
    "# question: Which nodes send the most flow, directly or indirectly, into this node?\n"
    "# param seed node: the node\n"
    "select $seed\n"
    "analyze ppr seeds=$seed direction=reverse name=feeds\n"
    "color analysis:feeds\n"
    "size analysis:feeds\n"
    "doi in 2 300 $seed\n"
    "center $seed",

    "# preset: flows-to\n"
    "# title: Where does its flow go\n"
    "# question: Which nodes does this node's outgoing flow reach, directly or indirectly?\n"
    "# param seed node: the node\n"
    "select $seed\n"
    "analyze ppr seeds=$seed direction=forward name=flows_to\n"
    "color analysis:flows_to\n"
    "size analysis:flows_to\n"
    "doi out 2 300 $seed\n"
    "center $seed",

    "# preset: bridges\n"
    "# title: Bridges between two groups\n"
    "# question: Which nodes carry the shortest paths between two groups?\n"
    "# param field text: partition or categorical column, e.g. analysis:leiden\n"
    "# param a text: first group\n"
    "# param b text: second group\n"
    "analyze betweenness\n"
    "set replace where $field = $a\n"
    "set add where $field = $b\n"
    "color analysis:betweenness\n"
    "size analysis:betweenness\n"
    "show charts",

    "# preset: similar\n"
    "# title: Nodes like this one\n"
    "# question: Which nodes have neighbourhoods most like this node's? (needs `fastrp`)\n"
    "# param seed node: the node\n"
    "select $seed\n"
    "similar $seed",

    "# preset: changed\n"
    "# title: What changed since another version\n"
    "# question: Which edges are new since an earlier version of this graph, and which nodes rose?\n"
    "# param previous bundle: the earlier bundle\n"
    "compare $previous",
};

}  // namespace

std::vector<Preset> builtin() {
  std::vector<Preset> out;
  for (std::string_view text : kBuiltin) {
    auto p = parse(text);
    if (!p) {
      // These texts are part of the program, so a failure here cannot come from user input: the
      // parse error is printed and the process stops instead of offering a shortened list.
      fmt::print(stderr, "built-in preset does not parse: {}\n", p.error());
      std::abort();
    }
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace zorva::script::presets
