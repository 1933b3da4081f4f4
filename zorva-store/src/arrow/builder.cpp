/*
 * Rows are collected into plain vectors, and finish() moves those vectors into a shared holder
 * that the returned Array keeps as its owner, so the raw pointers it is given stay valid without a
 * copy. The boolean and string appends report the index of the coming row to the validity tracker
 * before they add the row, because that index must equal the number of rows so far. After finish()
 * a builder is empty again and can collect another column.
 */
#include "zorva/store/arrow/builder.h"

#include <algorithm>
#include <utility>

namespace zorva::store::arrow {

namespace detail {

void ValidityBuilder::reserve(std::int64_t n) { reserved_ = n; }

// Elements must be reported in order, without gaps: past the first null the bitmap grows by at
// most one byte per call.
void ValidityBuilder::append(bool valid, std::int64_t index) {
  if (valid && nulls_ == 0) return;  // no bitmap until the first null
  if (nulls_ == 0) {
    // First null: every earlier element was present.
    bits_.reserve(static_cast<std::size_t>((std::max(reserved_, index + 1) + 7) / 8));
    // A first null at index 10 gives (10 + 8) / 8 = 2 bytes; the loop then sets bits 0 to 9 (0xFF,
    // 0x03) and leaves bit 10 clear for the null.
    bits_.assign(static_cast<std::size_t>((index + 8) / 8), 0);
    for (std::int64_t i = 0; i < index; ++i) bits_[i >> 3] |= std::uint8_t(1u << (i & 7));
  }
  if (static_cast<std::size_t>(index >> 3) >= bits_.size()) bits_.push_back(0);
  if (valid) {
    bits_[index >> 3] |= std::uint8_t(1u << (index & 7));
  } else {
    ++nulls_;
  }
}

std::vector<std::uint8_t> ValidityBuilder::take(std::int64_t length) {
  std::vector<std::uint8_t> out;
  // Without nulls the result stays empty, and the array gets a null count of 0 with it.
  if (nulls_ > 0) {
    bits_.resize(static_cast<std::size_t>((length + 7) / 8), 0);
    out = std::move(bits_);
  }
  bits_ = {};
  nulls_ = 0;
  return out;
}

}  // namespace detail

namespace {

template <class T>
struct Holder {
  std::vector<std::uint8_t> validity;
  std::vector<T> values;
};

struct TextHolder {
  std::vector<std::uint8_t> validity;
  std::vector<std::int64_t> offsets;
  std::vector<std::uint8_t> data;
};

}  // namespace

void BooleanBuilder::reserve(std::int64_t n) {
  bits_.reserve(static_cast<std::size_t>((n + 7) / 8));
  validity_.reserve(n);
}

void BooleanBuilder::append(bool v) {
  validity_.append(true, length_);
  if ((length_ & 7) == 0) bits_.push_back(0);
  if (v) bits_[length_ >> 3] |= std::uint8_t(1u << (length_ & 7));
  ++length_;
}

void BooleanBuilder::append_null() {
  validity_.append(false, length_);
  // The null's value bit stays 0, but it must exist so that later rows keep their positions.
  if ((length_ & 7) == 0) bits_.push_back(0);
  ++length_;
}

Array BooleanBuilder::finish() {
  auto h = std::make_shared<Holder<std::uint8_t>>();
  const std::int64_t n = length_;
  // Read before take(), which sets the count back to 0.
  const std::int64_t nulls = validity_.null_count();
  h->validity = validity_.take(n);
  h->values = std::move(bits_);
  bits_ = {};
  length_ = 0;
  const auto& r = *h;
  return Array::from_parts(DataType::boolean(), n, nulls, h, r.validity.data(), r.values.data(),
                           nullptr, nullptr);
}

template <class T>
Array NumericBuilder<T>::finish() {
  auto h = std::make_shared<Holder<T>>();
  const std::int64_t n = length();
  const std::int64_t nulls = validity_.null_count();
  h->validity = validity_.take(n);
  h->values = std::move(values_);
  values_ = {};
  const auto& r = *h;
  return Array::from_parts(type_, n, nulls, h, r.validity.data(),
                           reinterpret_cast<const std::uint8_t*>(r.values.data()), nullptr,
                           nullptr);
}

// finish() is defined in this source file, so an element type without a line here would fail to
// link.
template class NumericBuilder<std::int64_t>;
template class NumericBuilder<std::uint64_t>;
template class NumericBuilder<std::uint32_t>;
template class NumericBuilder<float>;
template class NumericBuilder<double>;

void LargeStringBuilder::reserve(std::int64_t n) {
  offsets_.reserve(static_cast<std::size_t>(n + 1));
  validity_.reserve(n);
}

void LargeStringBuilder::append(std::string_view s) {
  validity_.append(true, length());
  data_.insert(data_.end(), s.begin(), s.end());
  offsets_.push_back(static_cast<std::int64_t>(data_.size()));
}

void LargeStringBuilder::append_null() {
  validity_.append(false, length());
  // A null repeats the previous end: "ab", null, "c" gives offsets 0, 2, 2, 3.
  offsets_.push_back(static_cast<std::int64_t>(data_.size()));
}

Array LargeStringBuilder::finish() {
  auto h = std::make_shared<TextHolder>();
  const std::int64_t n = length();
  const std::int64_t nulls = validity_.null_count();
  h->validity = validity_.take(n);
  h->offsets = std::move(offsets_);
  h->data = std::move(data_);
  // n strings have n + 1 offsets, so an empty builder still holds the leading 0.
  offsets_ = {0};
  data_ = {};
  const auto& r = *h;
  return Array::from_parts(DataType::large_utf8(), n, nulls, h, r.validity.data(), nullptr,
                           reinterpret_cast<const std::uint8_t*>(r.offsets.data()), r.data.data());
}

}  // namespace zorva::store::arrow
