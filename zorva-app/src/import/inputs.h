#pragma once
// The import dialog's inputs as dropped files and the file pickers set them, and the
// inspection of those files, which runs as a job so the frame never reads a file: the
// dialog polls for the result each frame.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "ui/import_state.h"
#include "zorva/base/json.h"
#include "zorva/import/import.h"
#include "zorva/store/semantics.h"

namespace zorva::workbench::jobs {
class JobList;
}

namespace zorva::app::import_dialog {

// The option lists of the table choices in the dialog's order; their words are the values'
// JSON texts.
namespace sem = store::semantics;
inline constexpr sem::WeightKind kWeightKinds[] = {sem::WeightKind::Count, sem::WeightKind::Similarity,
                                                   sem::WeightKind::Strength, sem::WeightKind::Distance,
                                                   sem::WeightKind::Cost};
inline constexpr sem::TimeSemantics kTimeKinds[] = {sem::TimeSemantics::Unknown, sem::TimeSemantics::Event,
                                                    sem::TimeSemantics::ValidInterval, sem::TimeSemantics::ObservedFirst,
                                                    sem::TimeSemantics::ObservedInterval};
inline constexpr import::decl::RecordPolicy kInvalidRecords[] = {
    import::decl::RecordPolicy::Reject, import::decl::RecordPolicy::Drop, import::decl::RecordPolicy::NullValue};
inline constexpr import::decl::EndpointPolicy kMissingEndpoints[] = {import::decl::EndpointPolicy::Reject,
                                                                     import::decl::EndpointPolicy::DropEdge,
                                                                     import::decl::EndpointPolicy::Placeholder};
inline constexpr import::decl::DuplicatePolicy kDuplicateIds[] = {import::decl::DuplicatePolicy::Reject,
                                                                  import::decl::DuplicatePolicy::KeepFirst};
// The property types a column can take, in the order offered.
using TypeKind = store::schema::PropType::Kind;
inline constexpr TypeKind kTypeKinds[] = {TypeKind::Utf8, TypeKind::Categorical, TypeKind::I64, TypeKind::U64,
                                          TypeKind::F64,  TypeKind::Bool,        TypeKind::Timestamp};

// The single input file: resets the choices, leaves the table mode, proposes the
// destination (unless the user chose one) and inspects it.
void set_source_file(State& s, std::filesystem::path path);
// Starts inspecting the source file with the current choices.
void probe_source(State& s);
// A CSV, TSV or JSON-lines table as the node or edge table; probed in the background. An
// unknown extension only sets the message.
void add_table(State& s, std::filesystem::path path, bool edge_table);
// Probes both tables again, as after a change of the null tokens, which decide what the
// import reads as null: columns keep the types the user chose, the others take the new
// proposals.
void reprobe_tables(State& s);
// Takes the answers that arrived; true when one did.
bool poll(State& s);
// The import source of the dialog's choices: the single file with its reading overrides,
// or the table set assembled from the table mode and read back; or the reader's error.
std::variant<import::pipeline::ImportSource, std::string> build_table_set(const State& s);
// The null tokens of a comma-separated text: trimmed, empty pieces dropped, "" for the
// empty text.
using workbench::import_dialog::split_null_tokens;

// An output bundle set and a previewed file, or both tables probed with their ID, source
// and target columns named; and no more properties than an import takes (property_refusal).
bool import_enabled(const State& s);

// Starts the queued inspections, each as a "preview" job of the window's list, so no file
// is read on the window's thread.
void start_waiting(State& s, workbench::jobs::JobList& jobs);
// Whether an inspection is queued or still running.
bool busy(const State& s);

// The bundle an import of `input` writes: "{stem}.zorva", else "{stem}-2.zorva", … beside it.
std::filesystem::path import_bundle_path(const std::filesystem::path& input);

}  // namespace zorva::app::import_dialog
