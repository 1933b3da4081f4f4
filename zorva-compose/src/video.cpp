#include "zorva/compose/video.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/threads.h"
#include "zorva/base/time.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/still.h"
#include "zorva/compose/timeline.h"
#include "zorva/headless/png.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"

namespace zorva::compose::video {
namespace {

namespace sfs = std::filesystem;

// A frame left by an earlier run counts only when it is a whole PNG of this film's size:
// its signature, an IHDR of `w`×`h` first, and the IEND chunk as its last 12 bytes. A
// frame cut short, overwritten or of another size is drawn again.
bool finished_frame(const fs::Place& p, std::uint32_t w, std::uint32_t h) {
  static constexpr std::uint8_t kHead[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  static constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  const int fd = ::openat(p.dir.fd(), p.dir.at(p.name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t head[24], end[12];
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  st.st_size >= static_cast<off_t>(sizeof head + 13 + sizeof end) &&
                  ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                  ::pread(fd, end, sizeof end, st.st_size - static_cast<off_t>(sizeof end)) ==
                      static_cast<ssize_t>(sizeof end);
  ::close(fd);
  if (!ok || std::memcmp(head, kHead, sizeof kHead) != 0 || std::memcmp(end, kEnd, sizeof kEnd) != 0) return false;
  auto be32 = [](const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  };
  return be32(head + 16) == w && be32(head + 20) == h;
}

// The frame whose file this writer names `name` (frame_name of the index, so spelt
// exactly so), or none.
std::optional<std::uint64_t> frame_index(std::string_view name) {
  constexpr std::string_view pre = "frame-", post = ".png";
  if (!name.starts_with(pre) || !name.ends_with(post)) return std::nullopt;
  const std::string_view digits = name.substr(pre.size(), name.size() - pre.size() - post.size());
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t i = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    i = i * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (name != frame_name(i)) return std::nullopt;  // frame-1.png, frame-0000001.png
  return i;
}

// What follows a film folder's name in the name of the lock beside it.
constexpr std::string_view kLockSuffix = ".writer-lock";

// Where frame `index` is written before it gets its name.
std::string partial_name(std::uint64_t index) { return frame_name(index) + ".partial"; }

// The frame whose file, or whose partial file, this writer names `name`.
std::optional<std::uint64_t> frame_or_partial_index(std::string_view name) {
  constexpr std::string_view partial = ".partial";
  if (name.ends_with(partial)) name.remove_suffix(partial.size());
  return frame_index(name);
}

// How many frames the film whose manifest stands in `folder` wrote: its `frames`, when
// the manifest is one this writer makes (kind "zorva-frames", this frame pattern); none
// for a folder without a film's manifest.
std::optional<std::uint64_t> earlier_film_frames(const fs::Dir& folder) {
  auto text = fs::read_entry(fs::Place(folder, std::string(kManifestName)));
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* kind = doc->find("kind");
  const json::Value* pattern = doc->find("pattern");
  const json::Value* frames = doc->find("frames");
  if (!kind || !kind->is_string() || kind->as_string() != kFramesKind) return std::nullopt;
  if (!pattern || !pattern->is_string() || pattern->as_string() != kFramePattern) return std::nullopt;
  if (!frames || !frames->is_u64()) return std::nullopt;
  return frames->as_u64();
}

// Starting over: the frames the earlier film's manifest says it wrote go, with what a
// killed run left of them, so none of them stays beside the new film, past its end (an
// encoder given the pattern would take them) or before it (a resume would reuse them).
// Nothing else in the folder is touched: a folder without a film's manifest loses nothing,
// and files named like frames that the earlier film did not write (another spelling, a
// higher number) are the user's.
ComposeResult<void> remove_old_frames(const fs::Dir& folder) {
  const std::optional<std::uint64_t> count = earlier_film_frames(folder);
  if (!count || *count == 0) return {};
  auto names = folder.names();
  if (!names) return fail(ComposeError::io(folder.path(), names.error()));
  for (const std::string& name : *names) {
    const auto i = frame_or_partial_index(name);
    if (!i || *i >= *count) continue;
    const fs::Place p(folder, name);
    auto st = fs::status_of(p);
    if (!st || !*st || !S_ISREG((*st)->st_mode)) continue;
    if (auto gone = fs::remove_entry(p); !gone && gone.error().code() != std::errc::no_such_file_or_directory)
      return fail(ComposeError::io(p.path(), gone.error()));
  }
  return {};
}

// The frames of one run go to a writer thread through a queue of at most two frames.
class FrameQueue {
 public:
  // False when the writer has ended.
  bool push(std::uint64_t index, std::vector<std::uint8_t> pixels) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return items_.size() < 2 || ended_; });
    if (ended_) return false;
    items_.emplace_back(index, std::move(pixels));
    cv_.notify_all();
    return true;
  }
  std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return item;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> items_;
  bool closed_ = false, ended_ = false;
};

ComposeResult<void> write_frame(const fs::Dir& folder, std::uint64_t index, std::uint32_t w, std::uint32_t h,
                                const std::vector<std::uint8_t>& pixels) {
  const fs::Place p(folder, frame_name(index));
  headless::png::Options fast;
  fast.compression = 1;
  auto r = headless::png::write(p, w, h, headless::png::Channels::Rgba, pixels, fast, p.sibling(partial_name(index)));
  if (!r) {
    if (const auto* io = std::get_if<IoError>(&r.error().wrapped())) return fail(ComposeError::io(p.path(), *io));
    return fail(ComposeError::format(r.error().text()));
  }
  return {};
}

}  // namespace

std::string frame_name(std::uint64_t index) { return fmt::format("frame-{:06}.png", index); }

std::string resume_key(const Composition& c, const RenderSettings& s) {
  Composition copy = c;
  copy.name.clear();
  copy.zorva_version.clear();
  copy.time = 0.0;
  copy.mode = Mode::Video;
  copy.output.destination.reset();
  copy.output.format = VideoFormat::H264;
  copy.output.keep_frames = false;
  std::string text;
  if (!write_compact(copy, text)) text.clear();
  const std::string budget = s.edge_budget ? fmt::format("Some({})", *s.edge_budget) : std::string("None");
  std::string all = fmt::format("{}|{}|[{}, {}]|{}|{}|{}|{}|{}", kZorvaVersion, text, s.width, s.height,
                                s.supersample, budget, s.curve_segments, s.batch_capacity, film_frames(c));
  // Films were drawn in half precision before any was drawn otherwise: their folders keep
  // their key, and frames drawn in another precision are known apart from them.
  if (s.accumulation_bits != 16) all += fmt::format("|f{}", s.accumulation_bits);
  return hash::hex16(hash::fnv1a_64(all));
}

bool film_written(const fs::Dir& folder) { return earlier_film_frames(folder).has_value(); }

store::output::Request film_request(const std::filesystem::path& folder) {
  store::output::Request r{folder, store::output::Writes::Folder, {std::string(job::kReportExtension)}};
  r.holds.emplace_back(kManifestName);
  return r;
}

bool manifest_matches(const fs::Dir& folder, std::string_view key) {
  auto text = fs::read_entry(fs::Place(folder, std::string(kManifestName)));
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return false;
  const json::Value* k = doc->find("key");
  return k && k->is_string() && k->as_string() == key;
}

sfs::path frames_folder(const Composition& c, const sfs::path& out) {
  if (c.output.format == VideoFormat::Frames) return out;
  return fs::Place(out).with_extension("frames").path();
}

std::uint64_t frames_already_rendered(const Composition& c, const RenderSettings& s, const store::output::Output& out) {
  if (!out.folder_exists()) return 0;
  auto folder = out.folder();
  if (!folder || !manifest_matches(*folder, resume_key(c, s))) return 0;
  std::uint64_t n = 0;
  const std::uint64_t total = film_frames(c);
  for (std::uint64_t i = 0; i < total; ++i)
    n += finished_frame(fs::Place(*folder, frame_name(i)), s.width, s.height) ? 1 : 0;
  return n;
}

ComposeResult<void> check_film_timing(const Composition& c) {
  const double d = c.animation.duration, fps = c.output.fps;
  if (!(std::isfinite(d) && d > 0 && std::isfinite(fps) && fps > 0)) {
    return fail(ComposeError::format("a video needs a length and a frame rate"));
  }
  if (fps > kMaxFps) return fail(ComposeError::format(fmt::format("a frame rate of at most {} is supported", kMaxFps)));
  if (d > kMaxDuration) return fail(ComposeError::format("a film of at most 24 hours is supported"));
  if (film_frames(c) > kMaxFrames) {
    return fail(ComposeError::format(fmt::format("a film of at most {} frames is supported", kMaxFrames)));
  }
  if (c.output.width == 0 || c.output.height == 0) {
    return fail(ComposeError::format(
        fmt::format("an output of {}×{} pixels has nothing to draw", c.output.width, c.output.height)));
  }
  return {};
}

ComposeResult<void> check_film_output(const Composition& c) {
  if (auto ok = check_film_timing(c); !ok) return ok;
  if (c.output.format != VideoFormat::Frames) {
    return fail(ComposeError::format(fmt::format("{} needs the macOS video encoder; choose PNG frames",
                                                 format_label(c.output.format))));
  }
  return {};
}

// Whatever may be replaced, a frame name that holds no file (a folder, a pipe) takes no frame.
ComposeResult<void> check_frame_names(const Composition& c, const store::output::Output& out) {
  if (!out.folder_exists()) return {};
  auto folder = out.folder();
  if (!folder) return fail(ComposeError::io(out.path(), folder.error()));
  auto names = folder->names();
  if (!names) return fail(ComposeError::io(out.path(), names.error()));
  const std::uint64_t n = film_frames(c);
  for (const std::string& name : *names) {
    const auto i = frame_index(name);
    if (!i || *i >= n) continue;
    auto standing = fs::standing_at(fs::Place(*folder, name));
    if (!standing || standing->what == fs::Stands::File || standing->what == fs::Stands::Nothing) continue;
    store::output::Refusal r;
    r.why = standing->what == fs::Stands::Folder ? store::output::Refusal::Why::HoldsFolder
                                                 : store::output::Refusal::Why::NotFile;
    r.path = out.path();
    r.entry = (out.path() / name).string();
    r.stands = standing->what;
    return fail(ComposeError::zorva(DatasetError::other(r.text("render"))));
  }
  return {};
}

ComposeResult<void> check_film_outputs(const Composition& c, const store::output::Output& out, Replace replace) {
  if (auto ok = check_frame_names(c, out); !ok) return ok;
  if (replace == Replace::Any) return {};
  if (out.folder_exists()) {
    auto folder = out.folder();
    if (!folder) return fail(ComposeError::io(out.path(), folder.error()));
    static const std::vector<std::string> holds(std::begin(kFilmHolds), std::end(kFilmHolds));
    if (auto foreign = store::output::folder_not_earlier(*folder, holds, film_written))
      return fail(job::not_written_by_render(folder->path() / *foreign));
    const std::optional<std::uint64_t> earlier = earlier_film_frames(*folder);
    // Frames below the earlier film's count are its own; any other of this film's names is not.
    const std::uint64_t own = earlier.value_or(0), n = film_frames(c);
    std::optional<std::uint64_t> first;
    auto names = folder->names();
    if (!names) return fail(ComposeError::io(out.path(), names.error()));
    for (const std::string& name : *names) {
      const auto i = frame_index(name);
      if (!i || *i < own || *i >= n || (first && *first < *i)) continue;
      if (job::replaceable(fs::Place(*folder, name))) first = *i;
    }
    if (first) return fail(job::not_written_by_render(folder->path() / frame_name(*first)));
  }
  auto report = out.beside(job::kReportExtension);
  if (!report) return fail(ComposeError::io(out.path(), report.error()));
  return job::check_report(*report, replace);
}

ComposeResult<FilmHold> hold_film(const store::output::Output& out, std::string_view writer) {
  const sfs::path& shown = out.path();
  auto entry = out.entry();
  if (!entry) return fail(ComposeError::io(shown, entry.error()));
  // Beside the folder, as a bundle's writer lock is, and reached through the folder the
  // check held, so that it stays there whatever the path leads to meanwhile. Its messages
  // name it beside the folder as the user named that ("out/film/" names "out/film").
  const sfs::path named = shown.has_filename() ? shown : shown.parent_path();
  const fs::Place lock(entry->dir.named(named.parent_path()), fs::name_from(".", entry->name, kLockSuffix));
  auto held = store::dataset::acquire_lock_file(lock, shown, writer);
  if (!held) return fail(ComposeError::zorva(std::move(held.error())));
  return FilmHold{std::move(*held)};
}

ComposeResult<FilmReport> render_frames(OfflineRenderer& renderer, const PreparedScene& scene, const Composition& c,
                                        const RenderSettings& settings, const store::output::Output& out,
                                        const FilmHooks& hooks, Replace replace, FilmHold held) {
  const auto start = std::chrono::steady_clock::now();
  if (auto ok = check_film_output(c); !ok) return fail(ok.error());
  if (auto ok = check_size(settings); !ok) return fail(ok.error());
  // What the keys hold is admitted, and then counted as used.
  const budget::SharedBudget memory = budget::MemoryBudget::given_or_available(hooks.memory);
  auto keys_held = budget::MemoryBudget::admit(memory, 0, "the animation");
  if (!keys_held) return fail(ComposeError::zorva(keys_held.error()));
  auto tl = timeline::parse_script(c.animation.script, &*keys_held);
  if (!tl) return fail(timeline::animation_error(std::move(tl.error())));
  const std::uint64_t N = film_frames(c);
  // One run writes a folder from its first file to its report: held before anything in it
  // is looked at, so the checks below see what no other film changes until this one ends.
  // What the film writes is judged before the memory it needs.
  const sfs::path& shown = out.path();
  if (!held.lock) {
    auto taken = hold_film(out, hooks.writer);
    if (!taken) return fail(std::move(taken.error()));
    held = std::move(*taken);
  }
  if (auto ok = check_film_outputs(c, out, replace); !ok) return fail(ok.error());
  auto admitted = job::admit_render(renderer, scene, c, *tl, settings, std::nullopt, memory);
  if (!admitted) return fail(admitted.error());
  // The key, the manifest and the report each carry the composition, one at a time.
  if (auto ok = job::admit_record(*admitted, c, "the film with the composition in its records"); !ok)
    return fail(ok.error());
  auto made = out.folder();
  if (!made) return fail(ComposeError::io(shown, made.error()));
  const fs::Dir& folder = *made;
  const std::string key = resume_key(c, as_drawn(renderer, settings));
  const bool resumes = manifest_matches(folder, key);
  if (!resumes) {
    if (auto gone = remove_old_frames(folder); !gone) return fail(gone.error());
    FramesManifest m;
    m.key = key;
    m.frames = N;
    m.fps = c.output.fps;
    m.size = {settings.width, settings.height};
    m.supersample = settings.supersample;
    m.zorva_version = std::string(kZorvaVersion);
    m.composition = c;
    const fs::Place manifest(folder, std::string(kManifestName));
    if (auto w = fs::write_atomic_at(manifest, manifest.partial(), json::to_pretty(m)); !w) {
      return fail(ComposeError::io(manifest.path(), w.error()));
    }
  }

  const std::uint32_t W = settings.width, H = settings.height;
  FrameQueue queue;
  std::optional<ComposeError> writer_error;
  auto started = threads::start(
      "frame-writer",
      [&] {
        try {
          while (auto item = queue.pop()) {
            if (auto w = write_frame(folder, item->first, W, H, item->second); !w) {
              writer_error = w.error();
              break;
            }
          }
        } catch (...) {
          writer_error = ComposeError::format("video encoder failed");
        }
        queue.end();
      },
      [](std::string_view) {});
  if (!started) return fail(ComposeError::io(shown, started.error()));
  std::thread writer = std::move(*started);

  const auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
  std::optional<ComposeError> loop_error;
  std::uint64_t reused = 0, rendered = 0;
  double render_ms = 0;
  std::optional<std::uint32_t> sampled;
  bool ran_to_end = true;
  for (std::uint64_t i = 0; i < N; ++i) {
    if (cancelled()) {
      loop_error = ComposeError::cancelled();
      ran_to_end = false;
      break;
    }
    if (resumes && finished_frame(fs::Place(folder, frame_name(i)), settings.width, settings.height)) {
      ++reused;
      if (hooks.progress) {
        hooks.progress({std::nullopt, i + 1, N, reused, static_cast<float>(i + 1) / static_cast<float>(N), false});
      }
      continue;
    }
    const FrameState f = timeline::evaluate(*tl, c, scene.bounds, static_cast<double>(i) / c.output.fps);
    RenderHooks rh;
    rh.cancel = hooks.cancelled;
    rh.progress = [&](float frac) {
      if (!hooks.progress) return;
      std::optional<double> eta;
      if (rendered >= 3) eta = static_cast<double>(N - i) * (render_ms / static_cast<double>(rendered)) / 1000.0;
      hooks.progress({eta, i, N, reused, static_cast<float>((static_cast<double>(i) + frac) / static_cast<double>(N)), false});
    };
    auto frame = render::render_to_rgba(renderer, scene, f, settings, rh);
    if (!frame) {
      loop_error = frame.error();
      ran_to_end = false;
      break;
    }
    // Frames drawn before a file changed under the map stay for a resume; none after.
    if (auto ok = scene.dataset ? store::dataset::check_unchanged(*scene.dataset) : DatasetResult<void>{}; !ok) {
      loop_error = ComposeError::zorva(ok.error());
      ran_to_end = false;
      break;
    }
    render_ms += frame->second.render_ms;
    ++rendered;
    sampled = frame->second.sampled;
    if (!queue.push(i, std::move(frame->first))) {
      ran_to_end = false;
      break;
    }
  }
  if (ran_to_end && hooks.progress) hooks.progress({std::nullopt, N, N, reused, 1.0f, true});
  queue.close();
  writer.join();
  if (loop_error) return fail(*loop_error);
  if (writer_error) return fail(*writer_error);

  FilmReport rep;
  rep.output = shown.string();
  rep.composition = c;
  rep.frames = N;
  rep.fps = c.output.fps;
  rep.duration = c.animation.duration;
  rep.size = {W, H};
  rep.supersample = settings.supersample;
  rep.resumed = reused;
  rep.frames_dir = shown.string();
  rep.sampled = rendered > 0 ? sampled : std::nullopt;
  rep.edges_in_scope = scene.edges.size();
  rep.nodes_in_scope = scene.nodes.size();
  rep.render_ms = render_ms;
  rep.total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rep.fingerprints = scene.fingerprints;
  rep.notes = scene.notes;
  rep.renderer = job::renderer_report(renderer, settings);
  rep.created = time::unix_seconds();
  auto report = out.beside(job::kReportExtension);
  if (!report) return fail(ComposeError::io(shown, report.error()));
  if (hooks.commit && !hooks.commit()) return fail(ComposeError::cancelled());
  if (auto w = fs::write_atomic_at(*report, report->partial(), json::to_pretty(rep)); !w) {
    return fail(ComposeError::io(report->path(), w.error()));
  }
  out.keep();
  return rep;
}

ComposeResult<store::output::Output> check_film_folder(const sfs::path& folder, std::span<const sfs::path> inputs) {
  auto out = store::output::check(film_request(folder), inputs);
  if (out) return std::move(*out);
  const store::output::Refusal& r = out.error();
  if (r.why == store::output::Refusal::Why::Unusable) return fail(ComposeError::io(r.path, r.io));
  return fail(ComposeError::format(r.text("render")));
}

std::uint64_t frames_already_rendered(const Composition& c, const RenderSettings& s, const sfs::path& folder) {
  auto out = check_film_folder(folder);
  return out ? frames_already_rendered(c, s, *out) : 0;
}

ComposeResult<void> check_film_outputs(const Composition& c, const sfs::path& folder, Replace replace) {
  auto out = check_film_folder(folder);
  if (!out) return fail(out.error());
  return check_film_outputs(c, *out, replace);
}

ComposeResult<FilmReport> render_frames(OfflineRenderer& renderer, const PreparedScene& scene, const Composition& c,
                                        const RenderSettings& settings, const sfs::path& folder,
                                        const FilmHooks& hooks, Replace replace) {
  auto out = check_film_folder(folder);
  if (!out) return fail(out.error());
  return render_frames(renderer, scene, c, settings, *out, hooks, replace);
}

}  // namespace zorva::compose::video
