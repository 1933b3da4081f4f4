#pragma once
// The open dataset and what is read from its bundle beside the graph: the stored analysis
// results, the node degrees, the time histogram and the fingerprints of the stored inputs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/core/budget.h"
#include "zorva/workbench/files/fingerprints.h"
#include "zorva/workbench/jobs/handles.h"

namespace zorva::render::filter {
struct ActiveEdgeHistogram;
}

namespace zorva::workbench::window {

using jobs::DatasetHandle;

struct LoadedResult {
  std::string name;
  std::shared_ptr<const analysis::result::LoadedResult> result;
};

struct ViewDataset {
  DatasetHandle dataset;
  std::uint64_t opened = 0;  // the window's request number at its opening (see ViewArea)
  std::vector<analysis::result::Meta> result_list;
  std::vector<LoadedResult> results;
  std::shared_ptr<const std::vector<float>> node_degrees;
  std::shared_ptr<const render::filter::ActiveEdgeHistogram> time_histogram;
  files::Fingerprints fingerprint_cache;
  // Why the view falls back (a saved layout or a stored result the style needs could not be
  // read): kept in the status bar while the dataset is open.
  std::optional<std::string> fallback_error;
  // On a device whose memory is the host's (a software driver), what drawing the graph
  // takes, admitted at the opening and held while the dataset is open.
  std::shared_ptr<const budget::Reservation> drawing;
};

}  // namespace zorva::workbench::window
