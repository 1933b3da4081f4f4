/*
 * Creates a GPU instance, then a context on it, and prints the context's report as JSON on the
 * output stream; if either step fails, the command returns the error and prints no report.
 */
#include "commands/inspect.h"
#include "reports/gpu.h"
#include "zorva/gpu/context.h"

namespace zorva::cli {

// Opens no bundle.
CommandResult<> run_gpu_report(const cmd::GpuReport&) {
  auto instance = gpu::context::create_instance();
  if (!instance) return fail(error::from_dataset_error(std::move(instance.error())));
  auto ctx = gpu::context::create_for_app(*instance);
  if (!ctx) return fail(error::from_dataset_error(std::move(ctx.error())));
  std::string text;
  json::Writer w = report::direct_writer(text);
  report::write_gpu_report(*ctx->report, w);
  report::print_stdout(text);
  return {};
}

}  // namespace zorva::cli
