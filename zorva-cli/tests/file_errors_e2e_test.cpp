// Outputs that cannot be written, through the built zorva-graph: a folder on the way that is
// missing, one that may not be written, and a file where a folder belongs; and outputs that
// are no file (a device, a named pipe, a socket), written to where they stand. Every writer is
// refused before any work, in the same words: the path the user gave (never a temporary
// sibling), the folder at fault when that is why, and the system's error with its code;
// where a command makes the missing folders (a folder output), it does.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "zorva/testkit/listening_socket.h"
#include "zorva/testkit/private_mounts.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FileErrors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-file-errors", zorva::testkit::kForOtherUsers | zorva::testkit::kForSockets);
    std::string csv = "source,target\n";
    for (int i = 0; i < 40; ++i) csv += fmt::format("n{},n{}\nn{},n{}\n", i, (i + 1) % 40, i, (i * 7 + 3) % 40);
    std::ofstream(at("g.csv")) << csv;
    // The writer lock is made beside the bundle, also by the runs as another user.
    fs::create_directories(at("shared"));
    fs::permissions(at("shared"), fs::perms::all | fs::perms::sticky_bit);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", at("g.csv").string(), "--out", bundle()},
                                                 std::vector<std::string>{"layout", bundle()}}) {
      const auto r = zorva::testkit::run_process(command(args), env());
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  static fs::path at(const std::string& name) { return tmp_->path() / name; }
  static std::string bundle() { return at("shared/g.zorva").string(); }
  static std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return args;
  }
  static std::vector<std::string> env() {
    // The GPU driver's own allocations outlive the program.
    return {"ZORVA_LOCK_DIR=" + at("locks").string(), "XDG_CACHE_HOME=" + at("cache").string(),
            "HOME=" + tmp_->path().string(), "ASAN_OPTIONS=detect_leaks=0"};
  }

  // The bundle readable by nobody (compose saves its composition there under the lock), and
  // a copy of the program that nobody may run, wherever the checkout lives: its path.
  static std::string open_to_nobody() {
    fs::create_directories(fs::path(bundle()) / "renders");
    for (const fs::path& p : fs::recursive_directory_iterator(bundle()))
      fs::permissions(p, fs::perms::all, fs::perm_options::add);
    fs::permissions(bundle(), fs::perms::all, fs::perm_options::add);
    return tmp_->copy_in(ZORVA_PROGRAM).string();
  }
  // The lock and cache folders, open to every user.
  static void open_shared_folders() {
    for (const char* dir : {"locks", "cache"}) {
      fs::create_directories(at(dir));
      fs::permissions(at(dir), fs::perms::all);
    }
  }

  static zorva::testkit::TempDir* tmp_;
};
zorva::testkit::TempDir* FileErrors::tmp_ = nullptr;

TEST_F(FileErrors, EveryCommandNamesThePathItWasGiven) {
  // Root writes into any folder its mode forbids, so the unwritable cases run as nobody, a copy
  // of the program that nobody may reach wherever the checkout lives.
  const bool root = ::geteuid() == 0;
  std::string as_nobody;
  if (root) {
    ASSERT_EQ(zorva::testkit::run_process({"setpriv", "--version"}).status, 0) << "setpriv (util-linux) is needed";
    as_nobody = open_to_nobody();
  }
  open_shared_folders();
  std::ofstream(at("file")) << "a file, not a folder\n";
  fs::create_directories(at("ro"));
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // A film folder anyone may write in, in a folder no one may: its report beside it is refused.
  fs::create_directories(at("ro-parent/film"));
  fs::permissions(at("ro-parent/film"), fs::perms::all);
  fs::permissions(at("ro-parent"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  const std::string t = tmp_->path().string();
  const std::string b = bundle();
  enum Place { Missing, Unwritable, FileOnTheWay };
  // Every writer is refused by the one output check, before any work, in the same words:
  // the path, the folder at fault, the system's reason.
  const auto refused = [&](Place place, const std::string& path, const std::string& folder = {}) {
    switch (place) {
      case Missing:
        return fmt::format("I/O error at {} (the folder {}/{} does not exist): No such file or directory", path, t,
                           folder);
      case Unwritable: return fmt::format("I/O error at {}: Permission denied", path);
      case FileOnTheWay: return fmt::format("I/O error at {} ({}/file is not a folder): Not a directory", path, t);
    }
    return std::string();
  };
  struct Case {
    Place place;
    std::vector<std::string> args;
    std::string error;  // the report's first line; empty: the command makes its folders and succeeds
    std::string made = {};
  };
  const int kOsError[] = {2, 13, 20};
  // Small frames: what a film of the default size needs is more than a machine may have free.
  const std::string film[] = {"--format", "frames", "--duration", "0.1", "--fps", "10", "--width", "32", "--height", "32"};
  const auto compose_film = [&](const char* name, const std::string& out) {
    std::vector<std::string> args{"compose", b, name};
    args.insert(args.end(), std::begin(film), std::end(film));
    args.insert(args.end(), {"--out", out});
    return args;
  };
  const std::vector<Case> cases = {
      {Missing, {"render", b, "--out", t + "/m-render/r.png"}, refused(Missing, t + "/m-render/r.png", "m-render")},
      {Unwritable, {"render", b, "--out", t + "/ro/r.png"}, refused(Unwritable, t + "/ro/r.png")},
      {FileOnTheWay, {"render", b, "--out", t + "/file/r.png"}, refused(FileOnTheWay, t + "/file/r.png")},
      {Missing, {"snapshot", b, "--out", t + "/m-snap/s.png"}, refused(Missing, t + "/m-snap/s.png", "m-snap")},
      {Unwritable, {"snapshot", b, "--out", t + "/ro/s.png"}, refused(Unwritable, t + "/ro/s.png")},
      {FileOnTheWay, {"snapshot", b, "--out", t + "/file/s.png"}, refused(FileOnTheWay, t + "/file/s.png")},
      {Missing, {"share", b, "--out", t + "/m-share/deeper/share"}, "", t + "/m-share/deeper/share/index.html"},
      {Unwritable, {"share", b, "--out", t + "/ro/share"}, refused(Unwritable, t + "/ro/share")},
      {FileOnTheWay, {"share", b, "--out", t + "/file/share"}, refused(FileOnTheWay, t + "/file/share")},
      {Missing, {"compose", b, "c1", "--out", t + "/m-compose/c.png"},
       refused(Missing, t + "/m-compose/c.png", "m-compose")},
      {Unwritable, {"compose", b, "c2", "--out", t + "/ro/c.png"}, refused(Unwritable, t + "/ro/c.png")},
      {FileOnTheWay, {"compose", b, "c3", "--out", t + "/file/c.png"}, refused(FileOnTheWay, t + "/file/c.png")},
      {Missing, compose_film("f1", t + "/m-film/film"), "", t + "/m-film/film/frame-000000.png"},
      {Unwritable, compose_film("f2", t + "/ro/film"), refused(Unwritable, t + "/ro/film")},
      {FileOnTheWay, compose_film("f3", t + "/file/film"), refused(FileOnTheWay, t + "/file/film")},
      {Unwritable, compose_film("f4", t + "/ro-parent/film"), refused(Unwritable, t + "/ro-parent/film.render.json")},
      {Missing, {"bench-view", b, "--out", t + "/m-bv/v.json"}, refused(Missing, t + "/m-bv/v.json", "m-bv")},
      {Unwritable, {"bench-view", b, "--out", t + "/ro/v.json"}, refused(Unwritable, t + "/ro/v.json")},
      {FileOnTheWay, {"bench-view", b, "--out", t + "/file/v.json"}, refused(FileOnTheWay, t + "/file/v.json")},
      {Missing, {"export", b, "--out", t + "/m-export/e.graphml"},
       refused(Missing, t + "/m-export/e.graphml", "m-export")},
      {Unwritable, {"export", b, "--out", t + "/ro/e.graphml"}, refused(Unwritable, t + "/ro/e.graphml")},
      {FileOnTheWay, {"export", b, "--out", t + "/file/e.graphml"}, refused(FileOnTheWay, t + "/file/e.graphml")},
      {Missing, {"export-positions", b, "--out", t + "/m-pos/p.csv"}, refused(Missing, t + "/m-pos/p.csv", "m-pos")},
      {Missing, {"layout-quality", b, "--metrics", "np", "--out", t + "/m-lq/q.json"},
       refused(Missing, t + "/m-lq/q.json", "m-lq")},
      {Missing, {"diff", b, b, "--json", t + "/m-diff/d.json"}, refused(Missing, t + "/m-diff/d.json", "m-diff")},
      // The work folder would be made with its parents, the report's folder is not: refused
      // before the benchmark runs, and the work folder made for the check goes again.
      {Missing,
       {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/m-work/w", "--out", t + "/m-bench/r.json"},
       refused(Missing, t + "/m-bench/r.json", "m-bench")},
      {Unwritable, {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/ro/w"}, refused(Unwritable, t + "/ro/w")},
      {FileOnTheWay, {"bench", "--nodes", "60", "--edges", "180", "--work", t + "/file/w"},
       refused(FileOnTheWay, t + "/file/w")},
  };

  const auto start = [&](const Case& c) {
    std::vector<std::string> args = command(c.args);
    if (c.place == Unwritable && root) {
      args.front() = as_nobody;
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    return zorva::testkit::start_process(args, env());
  };
  for (const Case& c : cases) {
    auto started = start(c);
    const zorva::testkit::ProcessRun r = zorva::testkit::finish_process(started);
    const std::string what = fmt::format("{} {}", c.args[0], c.args[c.args.size() - 1]);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_TRUE(fs::exists(c.made)) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    // Refused before any work: the error is all the command says, on either stream.
    EXPECT_EQ(r.err.find("Error: "), 0u) << what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << what;
    const std::string& report = r.err;
    EXPECT_EQ(report.substr(0, report.find('\n')), "Error: " + c.error) << what;
    EXPECT_NE(report.find(fmt::format(" (os error {})", kOsError[c.place])), std::string::npos) << what << "\n" << report;
    // Nothing made of a temporary name, and no folder made where the command makes none.
    EXPECT_EQ(report.find(".tmp"), std::string::npos) << report;
  }
  for (const char* folder : {"m-render", "m-snap", "m-compose", "m-bv", "m-export", "m-pos", "m-lq", "m-diff", "m-bench",
                             "m-work"})
    EXPECT_FALSE(fs::exists(at(folder))) << folder;
  EXPECT_TRUE(fs::is_empty(at("ro")));
}

// A device, a named pipe or a socket at a file output's name takes what the writer writes,
// as it stands: never replaced by a file, nothing made beside it. A writer that puts a file
// beside its output cannot stream and is refused first, naming what stands there. The device
// is a null device made in a small volume of a private mount namespace (root only), never
// one in /dev; the run as nobody, who may not write in that volume, shows that anyone may
// discard a report that way. /dev/stdout itself, with standard output redirected to a file,
// prints into that file and stays the link it was: it is a /dev of the namespace's own,
// which root could write in as it can in the real one.
TEST_F(FileErrors, DevicesPipesAndSocketsAreWrittenToWhereTheyStand) {
  const std::string b = bundle();
  const std::string t = tmp_->path().string();
  const bool namespaces = zorva::testkit::run_process({"unshare", "-m", "true"}).status == 0;
  std::string as_nobody;
  if (namespaces) {
    as_nobody = open_to_nobody();
    open_shared_folders();
  }
  enum Kind { Device, DeviceAsNobody, Pipe, Socket, StdoutLink, StdoutToFile };
  const char* kKindNames[] = {"device",
                              "device as nobody",
                              "named pipe",
                              "socket",
                              "link to standard output",
                              "/dev/stdout with standard output in a file"};
  struct Writer {
    std::vector<std::string> args;  // --out (or --json) comes last, its path added
    std::string refusal = {};       // empty: streamed; else the file that goes beside it
    std::string extension = "json";  // of the output's name
    // What a name without that extension needs; none: the writer takes no such name.
    std::optional<std::vector<std::string>> format = std::vector<std::string>{};
  };
  const std::vector<Writer> writers = {
      {{"layout-quality", b, "--metrics", "np", "--out"}},
      {{"render", b, "--width", "64", "--height", "64", "--out"}, {}, "png", {{"--format", "png"}}},
      {{"snapshot", b, "--size", "128", "--out"}, {}, "png", std::nullopt},
      {{"export", b, "--force", "--out"}, {}, "graphml", {{"--format", "graphml"}}},
      {{"diff", b, b, "--json"}},
      {{"export-positions", b, "--out"}, "meta.json", "csv"},
      {{"compose", b, "still", "--out"}, "render.json", "png"},
  };
  int n = 0;
  for (const Kind kind : {Device, DeviceAsNobody, Pipe, Socket, StdoutLink, StdoutToFile}) {
    if ((kind == Device || kind == DeviceAsNobody || kind == StdoutToFile) && !namespaces) {
      std::printf("%s cases left out: no private mount namespace here (root only)\n", kKindNames[kind]);
      continue;
    }
    for (const Writer& w : writers) {
      if (kind == StdoutToFile && !w.format) continue;
      const std::string what = fmt::format("{} at {}", w.args[0], kKindNames[kind]);
      SCOPED_TRACE(what);
      const fs::path dir = at(fmt::format("special-{}", n++));
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::all);
      const fs::path out =
          kind == StdoutToFile
              ? fs::path("/dev/stdout")
              : dir / fmt::format("{}.{}",
                                  kind == Pipe ? "pipe" : kind == Socket ? "sock" : kind == StdoutLink ? "out" : "null",
                                  w.extension);
      // Standard output's file, for the run that prints into it.
      const fs::path redirect = dir / ("printed." + w.extension);
      std::vector<std::string> args = command(w.args);
      if (kind == StdoutToFile) args.insert(args.end() - 1, w.format->begin(), w.format->end());
      args.push_back(out.string());
      std::string got;
      std::thread reader;
      std::optional<zorva::testkit::ListeningSocket> socket;
      const bool streams = w.refusal.empty();
      if (kind == Device || kind == DeviceAsNobody) {
        if (kind == DeviceAsNobody) {
          args.front() = as_nobody;
          args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        }
        // The volume and its device go with the namespace; what stands there is told after.
        args.insert(args.begin(), {"unshare", "-m", "sh", "-c",
                                   "mount -t tmpfs -o mode=0755 none \"${0%/*}\" && mknod -m 0666 \"$0\" c 1 3 && "
                                   "\"$@\"; s=$?; echo; stat -c %F \"$0\"; ls -A \"${0%/*}\"; exit $s",
                                   out.string()});
      } else if (kind == StdoutToFile) {
        // The namespace's own /dev holds the links to the descriptors and the devices the
        // program opens; what stands there is told after.
        args.insert(args.begin(),
                    {"unshare", "-m", "sh", "-c",
                     "mount -t tmpfs -o mode=0755 none /dev && ln -s /proc/self/fd /dev/fd && "
                     "ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr && "
                     "mknod -m 0666 /dev/null c 1 3 && mknod -m 0666 /dev/urandom c 1 9 && \"$@\" > \"$0\"; s=$?; "
                     "echo; stat -c %F /dev/stdout; readlink /dev/stdout; ls -A /dev; exit $s",
                     redirect.string()});
      } else if (kind == Pipe) {
        ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
        if (streams) reader = std::thread([&got, out] {
          std::ifstream in(out, std::ios::binary);
          got.assign(std::istreambuf_iterator<char>(in), {});
        });
      } else if (kind == Socket) {
        socket.emplace(out, streams);
        ASSERT_TRUE(socket->ready());
      } else {
        fs::create_symlink("/dev/stdout", out);
      }
      const zorva::testkit::ProcessRun r = zorva::testkit::run_process(args, env());
      if (reader.joinable()) reader.join();
      if (socket) got = socket->take();
      if (!streams) {
        EXPECT_EQ(r.status, 1) << r.err;
        const fs::path beside = out.parent_path() / (out.stem().string() + "." + w.refusal);
        // Standard output is the pipe the test reads, or the file it was sent to.
        const char* stands = kind == Socket         ? "a socket"
                             : kind == Pipe         ? "a named pipe"
                             : kind == StdoutLink   ? "a pipe"
                             : kind == StdoutToFile ? "a file"
                                                    : "a device";
        EXPECT_NE(r.err.find(fmt::format("Error: {} is {}, where the ", out.string(), stands)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(fmt::format(" cannot be streamed, since {} goes beside it; give --out a file path\n",
                                         beside.string())),
                  std::string::npos)
            << r.err;
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
      }
      // What stood there still does, and nothing else is in the folder: no partial file, no
      // temporary, no report beside it.
      if (kind == Device || kind == DeviceAsNobody) {
        EXPECT_NE(r.out.find("\ncharacter special file\n" + out.filename().string() + "\n"), std::string::npos) << r.out;
        continue;
      }
      if (kind == StdoutToFile) {
        EXPECT_TRUE(r.out.ends_with("\nsymbolic link\n/proc/self/fd/1\nfd\nnull\nstderr\nstdout\nurandom\n")) << r.out;
      }
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{(kind == StdoutToFile ? redirect : out).filename().string()});
      if (kind != StdoutToFile) {
        const auto type = fs::symlink_status(out).type();
        EXPECT_EQ(type, kind == Pipe     ? fs::file_type::fifo
                        : kind == Socket ? fs::file_type::socket
                                         : fs::file_type::symlink);
      }
      if (kind == StdoutToFile) got = zorva::testkit::slurp(redirect);
      if (!streams) {
        if (kind == StdoutToFile) {
          EXPECT_EQ(got, "");
        }
        continue;
      }
      // What was written came through whole: a picture, an XML document or a JSON report.
      const std::string& written = kind == StdoutLink ? r.out : got;
      const bool picture = w.args[0] == "render" || w.args[0] == "snapshot";
      const std::string start = picture ? "\x89PNG" : w.args[0] == "export" ? "<?xml" : "{";
      EXPECT_NE(written.find(start), std::string::npos) << written.substr(0, 200);
      if (picture) {
        EXPECT_NE(written.find("IEND"), std::string::npos);
      }
    }
  }
}

// A name that leads to a descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is judged by
// what the descriptor holds, as a path to it would be, and never leads to a descriptor the
// program opened itself: started with 0, 1 or 2 closed, the program holds /dev/null there
// (discarded, or refused where it was opened for reading); a descriptor open for reading is
// refused; one onto a bundle's file is inside the bundle. Every run is in a mount namespace
// of the test's own, with a /dev of its own, which must hold what it held before each run.
TEST_F(FileErrors, ADescriptorNameIsJudgedByWhatTheDescriptorHolds) {
  const std::string b = bundle();
  const fs::path manifest = fs::path(b) / "manifest.json";
  const std::string manifest_before = zorva::testkit::slurp(manifest);
  const fs::path work = at("descriptors");
  fs::create_directories(work);
  const fs::path read_only = work / "read-only.txt";
  std::ofstream(read_only) << "kept\n";
  enum Setup { Closed0, Closed1, Closed2, ReadOnly, BundleFile };
  const char* kSetupNames[] = {"0 closed", "1 closed", "2 closed", "open for reading", "onto the bundle's manifest"};
  struct Row {
    Setup setup;
    std::string name;
  };
  const std::vector<Row> rows = {
      {Closed0, "/dev/fd/0"},      {Closed0, "/proc/self/fd/0"}, {Closed1, "/dev/stdout"},
      {Closed1, "/dev/fd/1"},      {Closed1, "/proc/self/fd/1"}, {Closed2, "/dev/fd/2"},
      {Closed2, "/proc/self/fd/2"}, {ReadOnly, "/dev/stdout"},   {ReadOnly, "/dev/fd/9"},
      {ReadOnly, "/proc/self/fd/9"}, {BundleFile, "/dev/stdout"}, {BundleFile, "/dev/fd/9"},
      {BundleFile, "/proc/self/fd/9"},
  };
  struct Writer {
    std::vector<std::string> args;  // the name is added after them
    bool beside = false;            // a file goes beside its output: it cannot be streamed
    bool slow = false;              // streamed in one row only: it runs a whole benchmark
  };
  const std::vector<Writer> writers = {
      {{"layout-quality", b, "--metrics", "np", "--out"}},
      {{"render", b, "--width", "64", "--height", "64", "--format", "png", "--out"}},
      {{"export", b, "--format", "graphml", "--out"}},
      {{"diff", b, b, "--json"}},
      {{"export-positions", b, "--out"}, true},
      {{"compose", b, "still", "--out"}, true},
      {{"bench", "--nodes", "200", "--edges", "600", "--work", (work / "bench").string(), "--out"}, false, true},
      {{"bench-view", b, "--out"}, false, true},
  };
  const std::vector<std::string> dev = {"fd", "null", "stderr", "stdout", "urandom"};
  const bool made = zorva::testkit::in_private_mounts([&] {
    ASSERT_EQ(::mount("none", "/dev", "tmpfs", 0, "mode=0755"), 0);
    fs::create_directory_symlink("/proc/self/fd", "/dev/fd");
    fs::create_symlink("/proc/self/fd/1", "/dev/stdout");
    fs::create_symlink("/proc/self/fd/2", "/dev/stderr");
    for (const auto& [name, minor] : {std::pair{"/dev/null", 3}, std::pair{"/dev/urandom", 9}}) {
      ASSERT_EQ(::mknod(name, S_IFCHR | 0666, makedev(1, minor)), 0);
      fs::permissions(name, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    }
    for (const Row& row : rows) {
      const int fd = row.name == "/dev/stdout" ? 1 : row.name.back() - '0';
      std::string redirect;
      switch (row.setup) {
        case Closed0:
        case Closed1:
        case Closed2: redirect = fmt::format("{}>&-", fd); break;
        case ReadOnly: redirect = fmt::format("{}<\"$0\"", fd); break;
        case BundleFile: redirect = fmt::format("{}<>\"$0\"", fd); break;
      }
      const bool streams_out = row.setup == Closed1 || row.setup == Closed2;
      for (const Writer& w : writers) {
        if (w.slow && streams_out && !(row.setup == Closed1 && row.name == "/dev/stdout")) continue;
        SCOPED_TRACE(fmt::format("{} at {} ({})", w.args[0], row.name, kSetupNames[row.setup]));
        std::vector<std::string> args = {"sh", "-c", "exec \"$@\" " + redirect,
                                          row.setup == BundleFile ? manifest.string() : read_only.string(),
                                          ZORVA_PROGRAM};
        args.insert(args.end(), w.args.begin(), w.args.end());
        args.push_back(row.name);
        const zorva::testkit::ProcessRun r = zorva::testkit::run_process(args, env());
        if (streams_out && !w.beside) {
          EXPECT_EQ(r.status, 0) << r.err;
        } else {
          EXPECT_EQ(r.status, 1) << r.err;
          // The error stream is /dev/null itself with 2 closed.
          const std::string said = row.setup == Closed2        ? std::string()
                                   : row.setup == BundleFile   ? " lies inside the bundle "
                                   : w.beside                  ? " cannot be streamed, since "
                                                               : ": Bad file descriptor\n";
          EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        }
        // What stood there stands, and nothing is made anywhere.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("/dev")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, dev);
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/dev/stdout", ec), "/proc/self/fd/1");
        if (ec) {
          // Put back, so that the next runs are judged by what they do themselves.
          fs::remove("/dev/stdout");
          fs::create_symlink("/proc/self/fd/1", "/dev/stdout");
        }
        if (zorva::testkit::slurp(manifest) != manifest_before) {
          ADD_FAILURE() << "written into the bundle";
          std::ofstream(manifest, std::ios::binary | std::ios::trunc) << manifest_before;
        }
        EXPECT_EQ(zorva::testkit::slurp(read_only), "kept\n");
        names.clear();
        for (const auto& e : fs::directory_iterator(work))
          if (e.path().filename() != "bench") names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"read-only.txt"});
      }
    }
  });
  if (!made) GTEST_SKIP() << "no mount namespace of the test's own here (root only)";
}

// A device or a named pipe at the name a film's report goes beside its folder is refused,
// naming what stands there, whether the folder is there yet or not and with --force too:
// it is left as it stands, and no folder is made.
// What a descriptor holds is said as what it is: a shell's pipe is "a pipe", not a named
// one, wherever a file is written or read; and a folder named by a descriptor, which files
// go into as it stands, is refused by its name where something goes beside it, before any
// lock or file is made there.
TEST_F(FileErrors, WhatADescriptorHoldsIsNamedForWhatItIs) {
  const std::string b = bundle();
  const fs::path frames = at("by-descriptor");
  fs::create_directories(frames);
  struct Case {
    std::string shell;               // runs the program as "$@", "$0" the frames folder
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      // Standard output is the pipe the test reads.
      {"exec \"$@\"", {"export-positions", b, "--out", "/dev/stdout"},
       "Error: /dev/stdout is a pipe, where the positions cannot be streamed, since /dev/stdout.meta.json goes beside "
       "it; give --out a file path\n"},
      {"exec \"$@\"", {"compose", b, "still", "--out", "/dev/stdout"},
       "Error: /dev/stdout is a pipe, where the render cannot be streamed, since /dev/stdout.render.json goes beside "
       "it; give --out a file path\n"},
      {"echo '{}' | exec \"$@\"", {"share", b, "--view", "/dev/stdin", "--out", at("shared-view").string()},
       "Error: /dev/stdin\n\nCaused by:\n    a pipe is not a regular file\n"},
      {"exec \"$@\" 9<\"$0\"",
       {"compose", b, "film", "--format", "frames", "--duration", "0.2", "--fps", "5", "--width", "32", "--height",
        "32", "--out", "/dev/fd/9"},
       "Error: /dev/fd/9 leads to a descriptor of this program, beside which /dev/fd/9.render.json cannot be written; "
       "give --out the folder's own path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> args = {"sh", "-c", c.shell, frames.string(), ZORVA_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = zorva::testkit::run_process(args, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(frames));
  EXPECT_FALSE(fs::exists(at("shared-view")));
}

TEST_F(FileErrors, WhatStandsAtAFilmsReportIsJudgedWhetherItsFolderIsThereOrNot) {
  const std::string b = bundle();
  enum Kind { Device, Pipe };
  const char* kKindNames[] = {"a device", "a named pipe"};
  int n = 0;
  for (const Kind kind : {Device, Pipe}) {
    for (const bool present : {true, false}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(fmt::format("{}, folder {}{}", kKindNames[kind], present ? "present" : "missing",
                                 force ? ", --force" : ""));
        const fs::path dir = at(fmt::format("film-report-{}", n++));
        fs::create_directories(dir);
        const fs::path film = dir / "film3", report = dir / "film3.render.json";
        std::vector<std::string> args = command({"compose", b, "ff3", "--mode", "video", "--format", "frames",
                                                 "--duration", "0.1", "--fps", "10", "--width", "32", "--height",
                                                 "32", "--out", film.string()});
        if (force) args.push_back("--force");
        zorva::testkit::ProcessRun r;
        std::string stands;
        if (kind == Pipe) {
          if (present) fs::create_directories(film);
          ASSERT_EQ(::mkfifo(report.c_str(), 0666), 0);
          r = zorva::testkit::run_process(args, env());
          stands = fs::is_fifo(report) ? "fifo" : "changed";
        } else {
          if (zorva::testkit::run_process({"unshare", "-m", "true"}).status != 0) {
            std::printf("device cases left out: no private mount namespace here (root only)\n");
            continue;
          }
          // The device is made in a volume of the run's own mount namespace; what stands there is told after.
          args.insert(args.begin(), {"unshare", "-m", "sh", "-c",
                                     "mount -t tmpfs -o mode=0755 none \"$0\" && mknod -m 0666 \"$0/film3.render.json\" "
                                     "c 1 3 && { [ \"$1\" = no ] || mkdir \"$0/film3\"; } && shift && \"$@\"; s=$?; "
                                     "stat -c %F \"$0/film3.render.json\" >&2; ls -A \"$0\" >&2; exit $s",
                                     dir.string(), present ? "yes" : "no"});
          r = zorva::testkit::run_process(args, env());
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(fmt::format("Error: {} is {}, where the render cannot be written; move it away or give "
                                         "--out another path\n",
                                         report.string(), kKindNames[kind])),
                  std::string::npos)
            << r.err;
        if (kind == Device) {
          EXPECT_TRUE(r.err.ends_with(present ? "\ncharacter special file\nfilm3\nfilm3.render.json\n"
                                              : "\ncharacter special file\nfilm3.render.json\n"))
              << r.err;
          continue;
        }
        EXPECT_EQ(stands, "fifo");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> left =
            present ? std::vector<std::string>{"film3", "film3.render.json"} : std::vector<std::string>{"film3.render.json"};
        EXPECT_EQ(names, left);
        if (present) {
          EXPECT_TRUE(fs::is_empty(film));
        }
      }
    }
  }
}

// Streaming into what stands at the name replaces nothing: export asks no --force for it. A
// named pipe without a reader yet says, once, that the export waits for one.
TEST_F(FileErrors, StreamingAnExportReplacesNothing) {
  const std::string b = bundle();
  for (const char* out : {"/dev/null", "/dev/stdout"}) {
    SCOPED_TRACE(out);
    const auto r = zorva::testkit::run_process(command({"export", b, "--format", "gexf", "--out", out}), env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
    if (std::string_view(out) == "/dev/stdout") {
      EXPECT_TRUE(r.out.starts_with("<?xml")) << r.out.substr(0, 100);
    }
  }
  const fs::path pipe = at("waiting.gexf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  zorva::testkit::StartedProcess p =
      zorva::testkit::start_process(command({"export", b, "--out", pipe.string()}), env());
  const std::string waiting = pipe.string() + " is a named pipe: waiting for a reader\n";
  std::string said;
  ASSERT_TRUE(zorva::testkit::read_error_until(p, waiting, said)) << said;
  // Its reader comes only once the wait was said.
  std::string got;
  {
    std::ifstream in(pipe, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  zorva::testkit::ProcessRun r = zorva::testkit::finish_process(p);
  said += r.err;
  EXPECT_EQ(r.status, 0) << said;
  EXPECT_TRUE(got.starts_with("<?xml")) << got.substr(0, 100);
  EXPECT_EQ(said.find(waiting), said.rfind(waiting)) << "said once: " << said;
  EXPECT_TRUE(fs::is_fifo(pipe));
}

}  // namespace
