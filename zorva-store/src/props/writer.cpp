#include <fmt/format.h>

#include "zorva/base/format.h"
#include "zorva/store/props.h"

namespace zorva::store::props {

std::string PropValue::debug_text() const {
  switch (kind_) {
    case Kind::Null: return "Null";
    case Kind::Bool: return fmt::format("Bool({})", as_bool() ? "true" : "false");
    case Kind::I64: return fmt::format("I64({})", as_i64());
    case Kind::U64: return fmt::format("U64({})", as_u64());
    case Kind::F64: return "F64(" + format::debug_float(as_f64()) + ")";
    case Kind::Str: return "Str(" + format::debug_str(as_str()) + ")";
  }
  return "Null";
}

arrow::DataType arrow_type(const PropType& type) {
  using K = PropType::Kind;
  switch (type.kind()) {
    case K::Bool: return arrow::DataType::boolean();
    case K::I64: return arrow::DataType::int64();
    case K::U64: return arrow::DataType::uint64();
    case K::F32: return arrow::DataType::float32();
    case K::F64: return arrow::DataType::float64();
    case K::Utf8: return arrow::DataType::large_utf8();
    case K::Categorical: return arrow::DataType::uint32();
    case K::Timestamp: {
      const auto* ts = type.timestamp();
      arrow::TimeUnit unit = arrow::TimeUnit::Nanosecond;
      if (ts->unit == "s") {
        unit = arrow::TimeUnit::Second;
      } else if (ts->unit == "ms") {
        unit = arrow::TimeUnit::Millisecond;
      } else if (ts->unit == "us") {
        unit = arrow::TimeUnit::Microsecond;
      }
      return arrow::DataType::timestamp(unit, ts->tz);
    }
  }
  return arrow::DataType::int64();
}

arrow::Schema arrow_schema(std::span<const FieldDef> fields) {
  arrow::Schema s;
  s.fields.reserve(fields.size());
  for (const FieldDef& f : fields) s.fields.push_back({f.name, arrow_type(f.type), f.nullable});
  return s;
}

std::uint32_t CategoryDict::code(std::string_view text) {
  if (auto it = codes_.find(text); it != codes_.end()) return it->second;
  auto code = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  codes_.emplace(texts_.back(), code);
  return code;
}

DatasetResult<void> write_ipc_file(const std::filesystem::path& path, const arrow::RecordBatch& batch) {
  return arrow::ipc::write_file(path, batch);
}

std::string shard_path(std::string_view entity_path, std::uint64_t number) {
  return fmt::format("{}-{:05}.arrow", entity_path, number);
}

std::string dictionary_path(std::string_view entity_path, std::string_view field_name) {
  return fmt::format("{}.{}.dict.arrow", entity_path, field_name);
}

PropWriter::ColumnBuilder PropWriter::make_builder(const PropType& type) {
  using K = PropType::Kind;
  switch (type.kind()) {
    case K::Bool: return arrow::BooleanBuilder();
    case K::I64:
    case K::Timestamp: return arrow::Int64Builder(arrow::DataType::int64());
    case K::U64: return arrow::UInt64Builder(arrow::DataType::uint64());
    case K::F32: return arrow::Float32Builder(arrow::DataType::float32());
    case K::F64: return arrow::Float64Builder(arrow::DataType::float64());
    case K::Utf8: return arrow::LargeStringBuilder();
    case K::Categorical: return arrow::UInt32Builder(arrow::DataType::uint32());
  }
  return arrow::BooleanBuilder();
}

PropWriter::PropWriter(std::string entity_path, std::vector<FieldDef> fields)
    : entity_path_(std::move(entity_path)), fields_(std::move(fields)) {
  schema_ = std::make_shared<const arrow::Schema>(arrow_schema(fields_));
  builders_.reserve(fields_.size());
  dictionaries_.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    builders_.push_back(make_builder(fields_[i].type));
    if (fields_[i].type.kind() == PropType::Kind::Categorical) dictionaries_[i].emplace();
  }
}

namespace {

bool accepts(PropType::Kind field, PropValue::Kind cell) {
  using K = PropType::Kind;
  using C = PropValue::Kind;
  switch (field) {
    case K::Bool: return cell == C::Bool;
    case K::I64:
    case K::Timestamp: return cell == C::I64;
    case K::U64: return cell == C::U64;
    case K::F32:
    case K::F64: return cell == C::F64;
    case K::Utf8:
    case K::Categorical: return cell == C::Str;
  }
  return false;
}

}  // namespace

DatasetResult<void> PropWriter::push_row(bundle::StagedDir& staged, std::span<const PropValue> cells) {
  if (cells.size() != fields_.size()) return fail(DatasetError::validation("property row width mismatch"));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const FieldDef& f = fields_[i];
    const PropValue& cell = cells[i];
    if (cell.kind() == PropValue::Kind::Null) {
      if (!f.nullable) return fail(DatasetError::validation(fmt::format("null in non-nullable field `{}`", f.name)));
      std::visit([](auto& b) { b.append_null(); }, builders_[i]);
      continue;
    }
    if (!accepts(f.type.kind(), cell.kind())) {
      return fail(DatasetError::validation(
          fmt::format("value {} does not match type of `{}`", cell.debug_text(), f.name)));
    }
    ColumnBuilder& b = builders_[i];
    switch (f.type.kind()) {
      case PropType::Kind::Bool: std::get<arrow::BooleanBuilder>(b).append(cell.as_bool()); break;
      case PropType::Kind::I64:
      case PropType::Kind::Timestamp: std::get<arrow::Int64Builder>(b).append(cell.as_i64()); break;
      case PropType::Kind::U64: std::get<arrow::UInt64Builder>(b).append(cell.as_u64()); break;
      case PropType::Kind::F32:
        std::get<arrow::Float32Builder>(b).append(static_cast<float>(cell.as_f64()));
        break;
      case PropType::Kind::F64: std::get<arrow::Float64Builder>(b).append(cell.as_f64()); break;
      case PropType::Kind::Utf8:
        std::get<arrow::LargeStringBuilder>(b).append(cell.as_str());
        byte_estimate_ += cell.as_str().size() + 8;
        break;
      case PropType::Kind::Categorical: {
        CategoryDict& dict = *dictionaries_[i];
        // The all-ones code reads back as null, so a text may not take it.
        if (dict.texts().size() >= kNullCode) {
          return fail(DatasetError::limit(fmt::format("more than {} distinct texts in field `{}`", kNullCode, f.name)));
        }
        std::get<arrow::UInt32Builder>(b).append(dict.code(cell.as_str()));
        break;
      }
    }
  }
  byte_estimate_ += 8 * cells.size();
  ++buffered_rows_;
  if (byte_estimate_ >= kShardBytes) return flush_shard(staged);
  return {};
}

DatasetResult<void> PropWriter::flush_shard(bundle::StagedDir& staged) {
  if (buffered_rows_ == 0 && !shards_.empty()) return {};
  std::vector<arrow::Array> columns;
  columns.reserve(fields_.size());
  for (auto& b : builders_) columns.push_back(std::visit([](auto& x) { return x.finish(); }, b));
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].type.kind() != PropType::Kind::Timestamp) continue;
    auto typed = columns[i].with_type(schema_->fields[i].type);
    if (!typed) return fail(typed.error());
    columns[i] = std::move(*typed);
  }
  auto batch = arrow::RecordBatch::make(schema_, static_cast<std::int64_t>(buffered_rows_), std::move(columns));
  if (!batch) return fail(batch.error());
  std::string rel = shard_path(entity_path_, shards_.size());
  auto full = staged.file_path(rel);
  if (!full) return fail(full.error());
  if (auto w = write_ipc_file(*full, *batch); !w) return fail(w.error());
  if (auto r = staged.record_existing_file(rel); !r) return fail(r.error());
  shards_.push_back({rel, rows_written_, buffered_rows_});
  rows_written_ += buffered_rows_;
  buffered_rows_ = 0;
  byte_estimate_ = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) builders_[i] = make_builder(fields_[i].type);
  return {};
}

DatasetResult<std::vector<ShardEntry>> PropWriter::finish(bundle::StagedDir& staged) && {
  if (!fields_.empty()) {
    if (auto r = flush_shard(staged); !r) return fail(r.error());
  }
  auto value_schema = std::make_shared<const arrow::Schema>(
      arrow::Schema{{arrow::Field{"value", arrow::DataType::large_utf8(), false}}});
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!dictionaries_[i]) continue;
    const auto& texts = dictionaries_[i]->texts();
    arrow::LargeStringBuilder b(static_cast<std::int64_t>(texts.size()));
    for (const auto& t : texts) b.append(t);
    auto batch = arrow::RecordBatch::make(value_schema, static_cast<std::int64_t>(texts.size()), {b.finish()});
    if (!batch) return fail(batch.error());
    std::string rel = dictionary_path(entity_path_, fields_[i].name);
    auto full = staged.file_path(rel);
    if (!full) return fail(full.error());
    if (auto w = write_ipc_file(*full, *batch); !w) return fail(w.error());
    if (auto r = staged.record_existing_file(rel); !r) return fail(r.error());
  }
  return std::move(shards_);
}

}  // namespace zorva::store::props
