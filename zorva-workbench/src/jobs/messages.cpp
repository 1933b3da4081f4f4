#include "zorva/workbench/jobs/messages.h"

#include <type_traits>

namespace zorva::workbench::jobs {

JobMessage::JobMessage(const JobMessage&) = default;
JobMessage::JobMessage(JobMessage&&) noexcept = default;
JobMessage& JobMessage::operator=(const JobMessage&) = default;
JobMessage& JobMessage::operator=(JobMessage&&) noexcept = default;
JobMessage::~JobMessage() = default;
// The channel's queue moves messages when it grows only if moving cannot throw.
static_assert(std::is_nothrow_move_constructible_v<JobMessage::variant>);
static_assert(std::is_nothrow_move_assignable_v<JobMessage::variant>);
static_assert(std::is_nothrow_move_constructible_v<JobMessage>);

}  // namespace zorva::workbench::jobs
