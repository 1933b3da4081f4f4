#include "graphfile/reader_thread.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorva/base/channel.h"
#include "zorva/base/threads.h"

namespace zorva::import::graphfile {
namespace {

// Records per batch and batches in flight: enough to even out the two sides, little
// enough that a stopped run has not read far ahead. A batch is full at so many calls, or
// once its IDs or its values hold so many bytes or its calls so many values.
constexpr std::size_t kBatchCalls = 4096;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
constexpr std::size_t kBatchValues = 65'536;
constexpr std::size_t kQueued = 16;
// The queued batches, the one the reader fills and the one the sink takes.
constexpr std::size_t kInFlight = kQueued + 2;
// A value slot keeps its strings' room for the next batch up to this much.
constexpr std::size_t kKeptSlotBytes = 4096;

struct Text {
  std::size_t off = 0, len = 0;
};

struct Call {
  enum class Kind : std::uint8_t { Attribute, Direction, Note, Expect, Node, Edge };
  Kind kind = Kind::Node;
  EdgeDirection direction = EdgeDirection::Unspecified;
  bool has_id = false;
  bool has_position = false;
  Text a, b, c;  // node: id; edge: source, target, id
  std::size_t values = 0, count = 0;  // expect: the declared count
  geometry::Position64 position{};
  std::size_t rare = 0;  // declarations, statements and notes
};

// Calls other than nodes and edges are few; they keep their own copies.
struct Rare {
  Entity entity = Entity::Node;
  std::string key, name;
  std::optional<PropType> type;
  std::optional<std::string> default_text;
  bool directed = false;
};

struct Batch {
  std::vector<Call> calls;
  std::string arena;
  // Value slots keep their strings' capacity from batch to batch, a long one excepted.
  std::vector<AttrValue> values;
  std::size_t used = 0;
  std::size_t value_bytes = 0;  // of the values in use
  std::vector<Rare> rare;

  void clear() {
    calls.clear();
    arena.clear();
    for (std::size_t i = 0; i < used; ++i) {
      for (std::string* t : {&values[i].key, &values[i].value}) {
        if (t->capacity() > kKeptSlotBytes) std::string().swap(*t);
      }
    }
    used = 0;
    value_bytes = 0;
    rare.clear();
  }
  bool full() const {
    return calls.size() >= kBatchCalls || arena.size() >= kBatchBytes || used >= kBatchValues ||
           value_bytes >= kBatchBytes;
  }
  // What the batch holds.
  std::uint64_t bytes() const {
    std::uint64_t n = calls.capacity() * sizeof(Call) + arena.capacity() + values.capacity() * sizeof(AttrValue);
    for (std::size_t i = 0; i < used; ++i) n += values[i].key.capacity() + values[i].value.capacity();
    return n;
  }
  Text keep(std::string_view s) {
    Text t{arena.size(), s.size()};
    arena.append(s);
    return t;
  }
  std::string_view text(Text t) const { return std::string_view(arena).substr(t.off, t.len); }
  std::size_t keep_values(std::span<const AttrValue> vs) {
    const std::size_t from = used;
    for (const AttrValue& v : vs) {
      if (used == values.size()) values.emplace_back();
      AttrValue& slot = values[used++];
      slot.key.assign(v.key);
      slot.value.assign(v.value);
      slot.kind = v.kind;
      value_bytes += v.key.size() + v.value.size();
    }
    return from;
  }
};

// The reader's side and the sink's side share a bounded channel of full batches; emptied
// batches go back to the reader through `spare`.
class Pipe {
 public:
  // Producer: hands over a batch and gets an empty one; null once the consumer stopped.
  std::unique_ptr<Batch> exchange(std::unique_ptr<Batch> full) {
    if (!full_tx_.send(std::move(full))) return nullptr;
    std::lock_guard lock(spare_mu_);
    if (spare_.empty()) return std::make_unique<Batch>();
    auto b = std::move(spare_.back());
    spare_.pop_back();
    b->clear();
    return b;
  }

  void finish(std::unique_ptr<Batch> last, DatasetResult<void> result, std::exception_ptr thrown) {
    if (last && !last->calls.empty()) (void)full_tx_.send(std::move(last));
    // Written before the sender goes, which the consumer sees after its last batch.
    result_ = std::move(result);
    thrown_ = thrown;
    full_tx_ = {};
  }

  // Consumer: the next batch, or null when the producer has finished.
  std::unique_ptr<Batch> next() {
    auto b = full_rx_.receive();
    return b ? std::move(*b) : nullptr;
  }

  void recycle(std::unique_ptr<Batch> b) {
    std::lock_guard lock(spare_mu_);
    spare_.push_back(std::move(b));
  }

  void stop() {
    stopping_.store(true, std::memory_order_relaxed);
    full_rx_.close();
  }

  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  DatasetResult<void> take_result() { return std::move(result_); }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  std::pair<channel::Sender<std::unique_ptr<Batch>>, channel::Receiver<std::unique_ptr<Batch>>> full_ =
      channel::make<std::unique_ptr<Batch>>(kQueued);
  channel::Sender<std::unique_ptr<Batch>>& full_tx_ = full_.first;
  channel::Receiver<std::unique_ptr<Batch>>& full_rx_ = full_.second;
  std::mutex spare_mu_;
  std::vector<std::unique_ptr<Batch>> spare_;
  std::atomic<bool> stopping_{false};
  DatasetResult<void> result_;
  std::exception_ptr thrown_;
};

// The sink the reader sees on its thread: it writes every call into the current batch.
class Recorder final : public GraphFileSink {
 public:
  Recorder(Pipe& pipe, GraphFileSink& consumer) : pipe_(pipe), consumer_(consumer), batch_(std::make_unique<Batch>()) {}

  void attribute(Entity entity, std::string_view key, std::string_view name, const std::optional<PropType>& declared,
                 const std::optional<std::string_view>& default_text) override {
    Rare r;
    r.entity = entity;
    r.key = key;
    r.name = name;
    r.type = declared;
    if (default_text) r.default_text = std::string(*default_text);
    rare(Call::Kind::Attribute, std::move(r));
  }
  void file_direction(bool directed, std::string_view text) override {
    Rare r;
    r.directed = directed;
    r.name = text;
    rare(Call::Kind::Direction, std::move(r));
  }
  void note(std::string_view text) override {
    Rare r;
    r.name = text;
    rare(Call::Kind::Note, std::move(r));
  }

  // The sink's verdict reaches this thread with the batch: a piped reader must not size
  // anything by the count itself.
  DatasetResult<void> expect_nodes(std::uint64_t count, std::string_view where) override {
    if (!batch_) return fail(DatasetError::cancelled());
    Rare r;
    r.name = where;
    rare(Call::Kind::Expect, std::move(r));
    batch_->calls.back().count = count;
    return {};
  }

  DatasetResult<void> node(std::string_view id, std::span<const AttrValue> values,
                           const std::optional<geometry::Position64>& position) override {
    if (!batch_) return fail(DatasetError::cancelled());
    Call c;
    c.kind = Call::Kind::Node;
    c.a = batch_->keep(id);
    c.values = batch_->keep_values(values);
    c.count = values.size();
    if (position) c.has_position = true, c.position = *position;
    batch_->calls.push_back(c);
    return flush_if_full();
  }

  DatasetResult<void> edge(std::string_view source, std::string_view target, const std::optional<std::string_view>& id,
                           std::span<const AttrValue> values, EdgeDirection direction) override {
    if (!batch_) return fail(DatasetError::cancelled());
    Call c;
    c.kind = Call::Kind::Edge;
    c.a = batch_->keep(source);
    c.b = batch_->keep(target);
    if (id) c.has_id = true, c.c = batch_->keep(*id);
    c.values = batch_->keep_values(values);
    c.count = values.size();
    c.direction = direction;
    batch_->calls.push_back(c);
    return flush_if_full();
  }

  std::unique_ptr<Batch> take() { return std::move(batch_); }

 private:
  void rare(Call::Kind kind, Rare r) {
    if (!batch_) return;
    Call c;
    c.kind = kind;
    c.rare = batch_->rare.size();
    batch_->rare.push_back(std::move(r));
    batch_->calls.push_back(c);
  }

  DatasetResult<void> flush_if_full() {
    if (pipe_.stopping()) {
      batch_.reset();
      return fail(DatasetError::cancelled());
    }
    if (!batch_->full()) return {};
    largest_ = std::max(largest_, batch_->bytes());
    if (auto r = consumer_.ahead(kInFlight * largest_); !r) {
      batch_.reset();
      return r;
    }
    batch_ = pipe_.exchange(std::move(batch_));
    if (!batch_) return fail(DatasetError::cancelled());
    return {};
  }

  Pipe& pipe_;
  GraphFileSink& consumer_;
  std::unique_ptr<Batch> batch_;
  std::uint64_t largest_ = 0;  // the most a batch has held
};

DatasetResult<void> replay(const Batch& b, const Call& c, GraphFileSink& sink) {
  switch (c.kind) {
    case Call::Kind::Attribute: {
      const Rare& r = b.rare[c.rare];
      std::optional<std::string_view> def;
      if (r.default_text) def = *r.default_text;
      sink.attribute(r.entity, r.key, r.name, r.type, def);
      return {};
    }
    case Call::Kind::Direction:
      sink.file_direction(b.rare[c.rare].directed, b.rare[c.rare].name);
      return {};
    case Call::Kind::Note:
      sink.note(b.rare[c.rare].name);
      return {};
    case Call::Kind::Expect:
      return sink.expect_nodes(c.count, b.rare[c.rare].name);
    case Call::Kind::Node: {
      std::optional<geometry::Position64> at;
      if (c.has_position) at = c.position;
      return sink.node(b.text(c.a), std::span(b.values.data() + c.values, c.count), at);
    }
    case Call::Kind::Edge: {
      std::optional<std::string_view> id;
      if (c.has_id) id = b.text(c.c);
      return sink.edge(b.text(c.a), b.text(c.b), id, std::span(b.values.data() + c.values, c.count), c.direction);
    }
  }
  return {};
}

}  // namespace

DatasetResult<void> read_piped(const std::filesystem::path& path, const std::function<DatasetResult<void>(GraphFileSink&)>& read,
                               GraphFileSink& sink) {
  Pipe pipe;
  auto started = threads::start(
      "import-reader",
      [&] {
        Recorder rec(pipe, sink);
        DatasetResult<void> r;
        std::exception_ptr thrown;
        try {
          r = read(rec);
        } catch (...) {
          thrown = std::current_exception();
        }
        pipe.finish(rec.take(), std::move(r), thrown);
      },
      [](std::string_view) {});
  if (!started) return fail(DatasetError::io(path, std::move(started.error())));
  std::thread reader = std::move(*started);
  // However this thread leaves, the reader is stopped and joined first.
  struct Join {
    Pipe& pipe;
    std::thread& thread;
    ~Join() {
      pipe.stop();
      thread.join();
    }
  } join{pipe, reader};

  while (auto b = pipe.next()) {
    for (const Call& c : b->calls) {
      if (auto r = replay(*b, c, sink); !r) return r;
    }
    pipe.recycle(std::move(b));
  }
  if (pipe.thrown()) std::rethrow_exception(pipe.thrown());
  return pipe.take_result();
}

}  // namespace zorva::import::graphfile
