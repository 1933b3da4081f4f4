/*
 * Draws the import dialog anew each frame from one State, which holds the chosen files, what was
 * read from them, the user's choices and the current message. Widgets write straight into that
 * state, and a choice that changes how a file is read asks for a new inspection or probe. The
 * scrolling inputs come first, then a footer with the output, messages and the Import button,
 * whose height is measured for the next frame. Import builds a source from the state and hands it
 * to a background job; the dialog closes only if that worked. Reading work asked for during the
 * frame is started at its very end, off the window's thread.
 */
#include "import/dialog.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "import/texts.h"
#include "kit/kit.h"
#include "kit/options.h"
#include "kit/theme.h"
#include "ui/window_ui.h"
#include "zorva/workbench/jobs/import_job.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::import_dialog {

namespace ws = workbench::state;
namespace sources = import::sources;

namespace {

// Shown by column_combo in place of an empty name, which stands for no column.
constexpr std::string_view kNone = "\u2014";
constexpr float kComboWidth = 150.0f;

// The options of one of the table choices' lists, each named by its value's JSON text.
template <class E, std::size_t N>
std::array<Option<E>, N> json_options(const E (&values)[N]) {
  std::array<Option<E>, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = {values[i], json::text_of(values[i])};
  return out;
}

// Reads the rectangle of the last item submitted, so it must be called directly after the widget
// it names, before anything else is drawn.
void note_item(std::string_view label) {
  kit::current().note(label, kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

void heading(std::string_view text) {
  ImGui::PushTextWrapPos(0.0f);
  kit::label(kit::sized_text(text, 12));
  ImGui::PopTextWrapPos();
}

// A two-column grid whose labels take a fixed width and whose controls the rest.
bool begin_grid(const char* id) {
  // The caller ends the table only when this returned true; ImGui does not allow EndTable after a
  // BeginTable that returned false.
  if (!ImGui::BeginTable(id, 2)) return false;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 170.0f);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

bool file_button(std::string_view label) {
  kit::Button b;
  b.label = std::string(label);
  b.icon = kit::IconKind::Folder;
  return kit::button(b).clicked;
}

// Opens the picker; without one the action is not available in this build.
std::optional<std::filesystem::path> pick(State& d, Pick kind) {
  // The missing picker is reported as the dialog's message, and error_from is cleared because the
  // message belongs to no file. Callers do nothing on an empty result, so the earlier choice
  // stays.
  if (!d.picker) {
    d.error = "this action is not available in this build";
    d.error_from.reset();
    return std::nullopt;
  }
  return d.picker(kind);
}

// Noted under the whole label: the two sides' boxes differ only by their keys.
bool check_box(kit::Label label, bool& value) {
  const bool changed = kit::stock_checkbox(label, value);
  // The text and key are joined with ##, as in "directed graph##tables"; without a key the text
  // stands alone.
  note_item(label.key.empty() ? std::string(label.text) : std::string(label.text) + "##" + std::string(label.key));
  return changed;
}


// The delimiter and header rows of the reading grid; true when a choice changed.
bool reading_rows(State& d, std::string_view detected_delimiter, std::string_view detected_header) {
  // Collected with |= rather than ||, so the header combo is drawn even in the frame where the
  // delimiter changed.
  bool again = false;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  kit::field_label("delimiter");
  ImGui::TableNextColumn();
  using import::dialect::Delimiter;
  // The first entry has no value and means detection; its wording comes from the caller, which
  // knows whether a file has been read. An empty delimiter_choice therefore selects it.
  const Option<std::optional<Delimiter>> delimiters[] = {{std::nullopt, detected_delimiter},
                                                         {Delimiter::Tab, delimiter_word(Delimiter::Tab)},
                                                         {Delimiter::Comma, delimiter_word(Delimiter::Comma)},
                                                         {Delimiter::Semicolon, delimiter_word(Delimiter::Semicolon)},
                                                         {Delimiter::Pipe, delimiter_word(Delimiter::Pipe)},
                                                         {Delimiter::Whitespace, delimiter_word(Delimiter::Whitespace)}};
  again |= option_combo("delimiter", delimiters, d.delimiter_choice);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  kit::field_label("header");
  ImGui::TableNextColumn();
  using import::dialect::HeaderChoice;
  const Option<HeaderChoice> headers[] = {{HeaderChoice::Detect, detected_header},
                                          {HeaderChoice::Yes, "first line is a header"},
                                          {HeaderChoice::No, "no header"}};
  again |= option_combo("header", headers, d.header_choice);
  return again;
}

// The preview passed in lives inside d.inspection, so the section finishes drawing from it before
// it asks for a new inspection.
void edge_list_section(State& d, const sources::EdgeListPreview& p) {
  kit::caption(edge_list_caption(p));
  bool again = false;
  if (begin_grid("edgelist")) {
    const std::string detected = delimiter_closed_text(p, std::nullopt);
    again |= reading_rows(d, detected, p.dialect.header ? "as detected (first line)" : "as detected (none)");
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    kit::field_label("columns");
    ImGui::TableNextColumn();
    kit::caption(columns_text(p.dialect));
    ImGui::EndTable();
  }
  // Set only when the user toggles the box, which keeps a deliberate choice apart from a value
  // that came with the file.
  if (check_box("directed graph", d.directed)) d.directed_chosen = true;
  ImGui::SameLine();
  kit::caption("(" + p.directed_from + ")");
  for (const std::string& n : p.dialect.notes) kit::caption(n);
  if (!p.sample.empty() && kit::stock_header("first rows")) {
    // Rows may differ in length, so the longest sets the column count: rows of 3, 5 and 2 cells
    // give five columns. The count starts at 1 because a table needs at least one column. The
    // limit of 64 is repeated in the cell loop, so no row writes more cells than there are
    // columns.
    std::size_t width = 1;
    for (const auto& row : p.sample) width = std::max(width, row.size());
    if (ImGui::BeginTable("elsample", static_cast<int>(std::min<std::size_t>(width, 64)), ImGuiTableFlags_RowBg)) {
      for (std::size_t r = 0; r < p.sample.size() && r < 8; ++r) {
        ImGui::TableNextRow();
        for (std::size_t c = 0; c < p.sample[r].size() && c < 64; ++c) {
          ImGui::TableNextColumn();
          kit::plain(p.sample[r][c]);
        }
      }
      ImGui::EndTable();
    }
  }
  // A changed reading choice inspects the file again at the end of the section.
  if (again) probe_source(d);
}

void graph_file_section(State& d, const sources::GraphSummary& g) {
  kit::caption(graph_file_caption(g));
  if (begin_grid("graphfile")) {
    const auto row = [](std::string_view name, const std::string& value) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      kit::field_label(name);
      ImGui::TableNextColumn();
      kit::caption(value);
    };
    row("node attributes", attributes_text(g.node_attributes));
    row("edge attributes", attributes_text(g.edge_attributes));
    // Label, weight and position get a row only when the summary has them, so the grid may end
    // after the two attribute rows.
    if (g.label) row("label", *g.label);
    if (g.weight) row("weight", *g.weight);
    if (g.positions) row("position", "kept as the layout \u201cimported\u201d");
    ImGui::EndTable();
  }
  if (check_box("directed graph", d.directed)) d.directed_chosen = true;
  ImGui::SameLine();
  kit::caption("(" + g.directed_from + ")");
  for (const std::string& n : listed_notes(g)) kit::caption(n);
}

void preview_section(State& d) {
  if (!d.inspection) {
    // A reading choice the file could not be read with: the choices stay, so another one
    // (or "as detected" again) can be tried without choosing the file again.
    const bool chosen = d.delimiter_choice || d.header_choice != import::dialect::HeaderChoice::Detect;
    // begin_grid comes last in the condition, so no table is opened unless the other tests passed
    // and EndTable is sure to follow. The grid shares its ID with the one in edge_list_section,
    // but only one of the two is drawn in a frame.
    if (!busy(d) && d.error && chosen && begin_grid("edgelist")) {
      const bool again = reading_rows(d, "as detected", "as detected");
      ImGui::EndTable();
      if (again) probe_source(d);
    }
    return;
  }
  // Not a copy (a wide file's preview is large): a changed reading choice only queues the
  // new inspection, and this one stays until its answer is taken, before the next frame.
  const Inspection& shown = *d.inspection;
  if (const auto* el = std::get_if<sources::EdgeListPreview>(&shown)) {
    edge_list_section(d, *el);
  } else if (const auto* g = std::get_if<sources::GraphSummary>(&shown)) {
    graph_file_section(d, *g);
  } else if (const auto* big = std::get_if<sources::GraphUnscanned>(&shown)) {
    kit::caption(large_file_caption(*big));
  } else if (std::holds_alternative<sources::TableSetPreview>(shown)) {
    kit::caption("Table-set manifest");
  } else {
    kit::caption("A single table: choose it as the nodes or edges file under B instead");
  }
}

void role_row(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  kit::field_label(label);
  ImGui::TableNextColumn();
}

// Each entry of listed is an index into rows, and the same index picks the column's statistics in
// the probe. With listed {2, 5}, the second line drawn edits rows[5] and shows probe.columns[5].
void property_list(const char* title, std::vector<ColumnRow>& rows, const std::vector<std::size_t>& listed,
                   const Probe& probe, bool edges) {
  const bool open = kit::stock_header(title);
  if (!open) return;
  if (!ImGui::BeginTable(title, 4, ImGuiTableFlags_RowBg)) return;
  // Only the rows in view (and one more) are laid out: a table may have any number of columns.
  kit::rows_in_view(listed.size(), [&](std::size_t at) {
    const std::size_t i = listed[at];
    ColumnRow& r = rows[i];
    // The ID comes from the column's index and not from its place in the list, so widgets keep
    // their identity when other columns leave the list, and two columns with equal names stay
    // apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    check_box(r.name, r.included);
    ImGui::TableNextColumn();
    const std::string id = std::string(edges ? "edge type " : "node type ") + std::to_string(i);
    kit::drop_down(id, r.type, 110.0f, [&] { column_type_choices(r.type); });
    ImGui::TableNextColumn();
    // There can be more rows than probed columns; such a row keeps its checkbox and type but
    // leaves the statistics and samples blank.
    if (i < probe.columns.size()) {
      kit::caption(column_stats(probe.columns[i]));
      ImGui::TableNextColumn();
      kit::caption(column_samples(probe.columns[i]));
    }
    ImGui::PopID();
  });
  ImGui::EndTable();
}

// Cancelling leaves the destination as it was. So does a rewritten name that already exists: it is
// parked in replace_question, and only the user's answer there can make it the destination.
void choose_output(State& d) {
  const auto picked = pick(d, Pick::SaveBundle);
  if (!picked) return;
  const std::filesystem::path out = bundle_path_of(*picked);
  // Taking an error code keeps exists from throwing inside a frame; a path that cannot be examined
  // then counts as not existing.
  std::error_code ec;
  // The save dialog asked about the name the user typed, not about the rewritten one.
  if (out != *picked && std::filesystem::exists(out, ec)) {
    d.replace_question = out;
    return;
  }
  d.destination = out;
  d.destination_chosen = true;
}

void replace_question(State& d, ui::WindowUi& ui) {
  if (!d.replace_question) return;
  kit::label({"\u201c" + d.replace_question->string() + "\u201d already exists. Replace it?",
              kit::Family::Proportional, 12, theme::visuals().error});
  kit::Button yes, no;
  yes.label = "Replace";
  no.label = "Keep it";
  const kit::Response replace = kit::button(yes);
  ui.hit_boxes["Replace"] = {replace.rect.min_x, replace.rect.min_y, replace.rect.max_x, replace.rect.max_y};
  ImGui::SameLine();
  // Both buttons are drawn before either answer is handled, because handling one clears the
  // question they belong to.
  const bool keep = kit::button(no).clicked;
  if (replace.clicked) {
    // Moving the path out leaves the optional engaged with an emptied path. The reset below is
    // what removes the question and lets Import be enabled again.
    d.destination = std::move(*d.replace_question);
    d.destination_chosen = true;
    d.replace_question.reset();
  } else if (keep) {
    d.replace_question.reset();
  }
}

// Builds the source and starts the job; false (with the message set) when the table set
// does not read back.
bool start_import(workbench::window::JobsArea& background, State& d) {
  // The result holds either a message or a finished source. On a message nothing is started and
  // the dialog's state keeps the user's choices.
  auto source = build_table_set(d);
  if (auto* err = std::get_if<std::string>(&source)) {
    d.error = *err;
    d.error_from.reset();
    return false;
  }
  d.error.reset();
  d.error_from.reset();
  namespace jobs = workbench::jobs;
  // Needs a chosen destination, since it is dereferenced here; draw calls this only once
  // import_enabled has agreed and no replace question is open.
  jobs::ImportInput input{*d.destination, std::move(std::get<import::pipeline::ImportSource>(source)),
                          d.destination_chosen, direction_override(d), background.memory};
  // The job's function holds its own copy of the input, because the local one is gone when this
  // function returns while the job may still be running.
  jobs::spawn(background.jobs, "import", [input](const jobs::JobHandle& h, const jobs::JobSender&) { return jobs::import(input, h); });
  return true;
}

void last_import(const workbench::window::PanelsArea& panels) {
  if (!panels.last_import) return;
  const workbench::jobs::ImportSummary& r = *panels.last_import;
  kit::separator();
  kit::caption(last_import_line(r));
  note_item(last_import_line(r));
  for (const std::string& line : last_import_details(r.notes, r.counts, r.samples)) {
    kit::caption(line);
    note_item(line);
  }
  if (panels.last_import->layout)
    kit::caption("the file's positions are the layout \u201c" + *panels.last_import->layout + "\u201d");
}

}  // namespace

// An index past the end falls back to 0 without being reported as a change: 5 in a list of three
// words shows the first word and returns false unless another is picked. Picking the current word
// again is no change either. With no words nothing is drawn.
bool word_combo(std::string_view id, std::span<const std::string_view> words, std::size_t& at) {
  if (words.empty()) return false;
  if (at >= words.size()) at = 0;
  bool changed = false;
  kit::drop_down(id, words[at], kComboWidth, [&] {
    const std::vector<std::string> labels(words.begin(), words.end());
    if (const auto picked = kit::option_list(labels, at); picked && *picked != at) {
      at = *picked;
      changed = true;
    }
  });
  return changed;
}

// The choice is kept as the column's name, not its index, and an empty name means none. The open
// list edits name in place and tells whether it did.
bool column_combo(std::string_view id, const std::vector<ColumnRow>& rows, std::string& name, bool none_allowed) {
  bool changed = false;
  // The names are gathered only while the list is open.
  kit::drop_down(id, name.empty() ? kNone : std::string_view(name), kComboWidth, [&] {
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const ColumnRow& r : rows) names.push_back(r.name);
    changed = kit::column_combo_list(none_allowed, names, name);
  });
  return changed;
}

bool column_type_choices(std::string& type) {
  // Built on the first call and kept for the program's life, since the type names do not change
  // between frames.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> out;
    for (const TypeKind kind : kTypeKinds) out.emplace_back(import::type_name(kind));
    return out;
  }();
  return kit::text_options(kNames, type);
}

// SaveBundle leaves save at its default, while the two kinds that open a file turn it off. The
// suggested name is only an offer: whatever comes back still passes through bundle_path_of in
// choose_output.
workbench::render_tab::PickRequest pick_request(Pick kind) {
  workbench::render_tab::PickRequest r;
  switch (kind) {
    case Pick::GraphFile:
      r.save = false;
      r.title = "Choose a graph file";
      r.filter_name = "graph files";
      // The chooser's filter takes further patterns after the first extension.
      r.extension = "txt *.csv *.tsv *.tab *.edges *.el *.edgelist *.dat *.mtx *.graphml *.gexf *.gml *.net *.paj "
                    "*.json *.gz";
      break;
    case Pick::Table:
      r.save = false;
      r.title = "Choose a table";
      r.filter_name = "tables";
      r.extension = "csv *.tsv *.jsonl *.ndjson";
      break;
    case Pick::SaveBundle:
      r.title = "Save dataset bundle as";
      r.suggested = "graph.zorva";
      break;
  }
  return r;
}

// Nothing is shown until both tables have been probed, since the role combos need the columns of
// each. The widgets below edit d.tables directly, so a later row already sees what an earlier one
// chose in the same frame.
void table_section(State& d, ui::WindowUi& ui) {
  if (!d.node_probe || !d.edge_probe) return;
  TableChoices& t = d.tables;
  kit::caption(provisional_line(*d.node_probe, *d.edge_probe));
  const std::vector<ColumnRow>&nodes = t.node_columns, &edges = t.edge_columns;
  if (begin_grid("roles")) {
    role_row("node ID column");
    column_combo("node ID column", nodes, t.node_id, false);
    role_row("label column");
    column_combo("label column", nodes, t.label, true);
    role_row("edge source / target");
    column_combo("edge source", edges, t.source, false);
    ImGui::SameLine();
    column_combo("edge target", edges, t.target, false);
    role_row("edge ID column");
    column_combo("edge ID column", edges, t.edge_id, true);
    role_row("edge type (relation)");
    column_combo("edge type", edges, t.edge_type, true);
    role_row("edge weight");
    column_combo("edge weight", edges, t.weight, true);
    // An empty name means no weight column, and then there is no kind to ask for. The time kind
    // further down depends on the start column in the same way.
    if (!t.weight.empty()) {
      role_row("measures");
      option_combo("weight kind", json_options(kWeightKinds), t.weight_kind);
    }
    role_row("edge time (start / end)");
    column_combo("edge start", edges, t.start, true);
    ImGui::SameLine();
    column_combo("edge end", edges, t.end, true);
    if (!t.start.empty()) {
      role_row("records");
      option_combo("time kind", json_options(kTimeKinds), t.time_semantics);
    }
    ImGui::EndTable();
  }
  if (!t.start.empty())
    kit::caption(
        "A crawl timestamp records when an edge was first seen, not when it began; temporal results inherit that "
        "bias, so say which one this column is.");
  // Comes after the combos so that it works from the start and end columns chosen in this frame.
  mark_time_columns(t);
  // The key sets this box apart from the one with the same text in the graph file sections; both
  // can be on screen at once.
  check_box({"directed graph", "tables"}, t.directed);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ui.hit_boxes["tables directed"] = {a.x, a.y, b.x, b.y};
  kit::field_label("null tokens (comma separated; empty text is NOT null unless listed)");
  ImGui::SameLine();
  // Split before the field is drawn, to compare with the list after an edit. An edit that leaves
  // the split list the same does not probe the tables again.
  const std::vector<std::string> tokens = split_null_tokens(t.null_tokens);
  // The tokens decide what the import reads as null, and so what the tables' columns can be.
  const kit::Response field = kit::text_input(t.null_tokens, "NA, null, \"\"", 120.0f);
  note_item("null tokens");
  // True for the single frame in which the field is let go: it was held last frame and is not now.
  // The old flag must be read before the next line overwrites it.
  const bool left = t.tokens_editing && !field.held;
  t.tokens_editing = field.held;
  if (field.changed && split_null_tokens(t.null_tokens) != tokens) {
    reprobe_tables(d);
  } else if (left && t.list_empty_later) {
    // Cleared before the new probe, so one pending request is served once and not again each time
    // the field is left.
    t.list_empty_later = false;
    reprobe_tables(d);
  }
  property_list("node properties", t.node_columns, property_rows(t, false), *d.node_probe, false);
  property_list("edge properties", t.edge_columns, property_rows(t, true), *d.edge_probe, true);
  // The record policies, one a row: the dialog is narrow.
  if (begin_grid("policies")) {
    role_row("invalid records");
    option_combo("invalid records", json_options(kInvalidRecords), t.invalid_record);
    role_row("missing endpoints");
    option_combo("missing endpoints", json_options(kMissingEndpoints), t.missing_endpoint);
    role_row("duplicate IDs");
    option_combo("duplicate IDs", json_options(kDuplicateIds), t.duplicate_id);
    ImGui::EndTable();
  }
}

void draw(ws::WindowState& s, ui::WindowUi& ui) {
  workbench::window::PanelsArea& panels = ws::panels_area(s);
  workbench::window::JobsArea& background = ws::jobs_area(s);
  State& d = ui.import_dialog;
  // A rejected import comes back with its message.
  if (panels.import_dialog.error) {
    // The message is taken out of the panels as it is copied, so it arrives once; left there, it
    // would overwrite newer messages in every frame.
    d.error = std::exchange(panels.import_dialog.error, std::nullopt);
    d.error_from.reset();
  }

  // The inputs scroll; the output, message, Import and last import stay below them, in
  // the height they took last frame.
  ImGui::BeginChild("inputs", ImVec2(0.0f, -std::max(d.footer_height, 1.0f)));
  heading("A \u00b7 One graph file: edge list, GraphML, GEXF, GML, Pajek, node-link JSON or a table-set manifest "
          "(any may be .gz)");
  if (file_button("Choose file\u2026"))
    if (auto p = pick(d, Pick::GraphFile)) set_source_file(d, std::move(*p));
  if (d.source_file) {
    ImGui::SameLine();
    kit::caption(d.source_file->string());
  }
  if (d.source_file) {
    // Shown only while there is no inspection to draw. During a repeated reading the old preview
    // stays visible instead.
    if (busy(d) && !d.inspection) kit::caption("reading\u2026");
    preview_section(d);
  }
  kit::separator();

  heading("B \u00b7 Node and edge tables (CSV / JSONL)");
  if (file_button("Nodes file\u2026"))
    if (auto p = pick(d, Pick::Table)) add_table(d, std::move(*p), false);
  ImGui::SameLine();
  if (file_button("Edges file\u2026"))
    if (auto p = pick(d, Pick::Table)) add_table(d, std::move(*p), true);
  if (d.node_table_file) kit::caption("nodes: " + d.node_table_file->filename().string());
  if (d.edge_table_file) kit::caption("edges: " + d.edge_table_file->filename().string());
  if ((d.node_table_file && !d.node_probe) || (d.edge_table_file && !d.edge_probe))
    if (busy(d)) kit::caption("reading\u2026");
  table_section(d, ui);
  // ImGui wants EndChild after every BeginChild, whatever that returned, so the result is not
  // tested.
  ImGui::EndChild();
  // Taken after EndChild, so that it and the position read at the end of the footer are both
  // measured in the outer window.
  const float footer_top = ImGui::GetCursorPosY();
  kit::separator();

  if (file_button("Output bundle\u2026")) choose_output(d);
  if (d.destination) {
    ImGui::SameLine();
    kit::caption(d.destination->string());
  }
  replace_question(d, ui);
  if (d.error) {
    ImGui::PushTextWrapPos(0.0f);
    kit::label({*d.error, kit::Family::Proportional, 12, theme::visuals().error});
    ImGui::PopTextWrapPos();
  }
  // Said as soon as the tables are read, and while the choices keep it so.
  if (const std::optional<std::string> refused = property_refusal(d)) {
    ImGui::PushTextWrapPos(0.0f);
    kit::label({*refused, kit::Family::Proportional, 12, theme::visuals().error});
    ImGui::PopTextWrapPos();
  }

  // An open replace question blocks the import, because the destination is not settled until it is
  // answered.
  const bool ready = import_enabled(d) && !d.replace_question;
  ImGui::BeginDisabled(!ready);
  kit::Button import_button;
  import_button.label = "Import";
  import_button.kind = kit::ButtonKind::Primary;
  const kit::Response pressed = kit::button(import_button);
  ImGui::EndDisabled();
  ui.hit_boxes["Import"] = {pressed.rect.min_x, pressed.rect.min_y, pressed.rect.max_x, pressed.rect.max_y};
  // start_import runs only on a click while ready. If it fails, the dialog stays open and its
  // message appears in the next frame, as the message area is already drawn.
  if (pressed.clicked && ready && start_import(background, d)) ui.import_open = false;
  last_import(panels);
  // Measured after the last import's lines, so a footer that grows or shrinks is given its new
  // height one frame later.
  d.footer_height = ImGui::GetCursorPosY() - footer_top;
  // What this frame chose (or dropped) is read off the window's thread.
  start_waiting(d, background.jobs);
}

}  // namespace zorva::app::import_dialog
