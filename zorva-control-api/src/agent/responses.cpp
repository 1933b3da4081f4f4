/*
 * Fills in response parts that take more than copying: parameter descriptions, the reply to a
 * started analysis, and the sentences that state the framing and expiry rules.
 */
#include "zorva/control-api/agent/responses.h"

#include "zorva/base/format.h"

namespace zorva::agent {

ParameterDescriptor parameter_descriptor(std::string name, ParameterKind kind, std::vector<std::string> choices,
                                         json::Value default_value, std::string help) {
  ParameterDescriptor d;
  d.kind = std::string(json::text_of(kind));
  // Choices passed with another kind are dropped, so the list is filled only where it applies.
  if (kind == ParameterKind::Choice) d.choices = std::move(choices);
  d.default_value = std::move(default_value);
  d.help = std::move(help);
  // Bounds that the agent can check before asking, known by the parameter's name.
  if (name == "damping" || name == "epsilon") {
    d.min = 0.0;
    d.max = 1.0;
  } else if (name == "hub_cap") {
    d.min = 1.0;
  }
  // Moved last, because the bounds above are chosen by comparing name.
  d.name = std::move(name);
  return d;
}

bool is_final(JobStateName state) {
  return state == JobStateName::Completed || state == JobStateName::Cancelled || state == JobStateName::Failed ||
         state == JobStateName::Interrupted;
}

JobStarted JobStarted::analysis(std::string job_id, JobStateName state, std::string scope_id, std::string result_name,
                                json::Value parameters) {
  JobStarted j;
  j.job_id = std::move(job_id);
  j.state = state;
  j.kind = "analysis";
  j.scope_id = std::move(scope_id);
  j.result_name = std::move(result_name);
  j.parameters = std::move(parameters);
  // Reads the id from j, since the parameter was moved from above and no longer holds it.
  j.next = NextCall{"zorva_jobs", {j.job_id}, 1000};
  return j;
}

std::string frame_policy(std::optional<double> padding_fraction) {
  return "all placed target nodes, " + format::fixed(padding_fraction.value_or(0.1) * 100.0, 0) +
         " % margin; single points get 2 % of the layout extent";
}

std::string scope_expiry(std::uint32_t idle_hours) {
  return "end of session, or " + std::to_string(idle_hours) + " h unused";
}

}  // namespace zorva::agent
