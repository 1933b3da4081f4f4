#pragma once
// The one check of a path a person or a variable chose for something to be written (a
// command's --out, an export the window makes, a screenshot): decided once, before any
// work, the same for every writer. Nothing is written into a dataset bundle, the one being
// read or any other, whatever names lead there; a file is never written where a folder
// stands, nor files into something that is no folder; a file's folder must exist, and the
// folder written in must be writable. A device, a named pipe or a socket at a file's path,
// and a descriptor handed to the program that its links lead to (/dev/stdout), is written to
// as it stands (never replaced), unless a file must go beside it; what a descriptor holds is
// judged as a path to it would be. Nothing else that is no file is written at or over, at
// the output or beside it, whether a folder output is there yet or not. The path is valid UTF-8, and a file's path does
// not end in a slash. What passes holds the folder it checked open, and
// writers create, check and rename through it, so what they write lands where the check
// looked even when the path is made to lead elsewhere while they work; what they say of it
// names it as the path does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::store::output {

// What is written at an output's path: a file, the files of a folder, or a dataset bundle.
enum class Writes : std::uint8_t { File, Folder, Bundle };

// One output as its writer declares it.
struct Request {
  std::filesystem::path path;
  Writes writes = Writes::File;
  // The extensions of what goes beside it, each replacing the output's own
  // (fs::with_extension): "meta.json" beside positions.csv, "render.json" beside a film.
  std::vector<std::string> beside = {};
  // A folder's files, by name, written into it.
  std::vector<std::string> holds = {};
  // Whether a file already at a name beside it is one an earlier run of the writer wrote
  // there, and may be replaced; with none, the writer judges what it replaces itself. A
  // folder output without `earlier_folder` has the files at the names it holds judged so too.
  bool (*earlier)(const zorva::fs::Place&) = nullptr;
  // That writer, as the refusal names it ("no earlier image export wrote it").
  std::string_view by = {};
  // A folder output: whether the folder standing there is one an earlier run of the writer
  // wrote (known by what the writer itself writes there), whose files at the names it holds
  // may be replaced (folder_not_earlier).
  bool (*earlier_folder)(const zorva::fs::Dir&) = nullptr;
  // The option that has the writer replace those files all the same ("--force"), which the
  // refusal offers; none where there is none.
  std::string_view force = {};
};

// Why an output is refused.
struct Refusal {
  enum class Why : std::uint8_t {
    InBundle,     // at or below a bundle's folder (for a new bundle: below one)
    IsBundle,     // the folder of a bundle the writer does not read
    IsFolder,     // a file's path, or one beside it, names a folder (`entry`)
    NotFolder,    // a folder's path names something else
    HoldsFolder,  // a file the folder gets is a folder there (`entry`)
    Unusable,     // its folder is missing, no folder, or cannot be written (`io`)
    NamesFolder,  // a file's path ends in a slash
    NotText,      // the path is not valid UTF-8
    NotFile,      // what stands at a file's path (or one beside or inside it) takes no file (`entry`, `stands`)
    NotStreamed,  // a device, pipe or socket at a file's path, where a file goes beside it (`entry`)
    NotEarlier,   // a file beside it, or in a folder output, that no earlier run of the writer wrote (`entry`)
    BesideItself, // what goes beside it would be the file itself
    LeadsNowhere, // a folder's path passes a link to nothing (`entry`, `target`)
    BesideDescriptor, // a folder's name leads to a descriptor, beside which `entry` must go
  };
  Why why = Why::Unusable;
  std::filesystem::path path;    // as given
  std::filesystem::path bundle;  // as the writer's reader or the path names it
  std::string entry;             // the path of the file that is a folder, or no file, or not the writer's
  std::string target;            // LeadsNowhere: where the link at `entry` leads
  zorva::fs::Stands stands = zorva::fs::Stands::Nothing;  // what stands at the path or `entry`
  std::string_view by;           // NotEarlier: the writer
  std::string_view force;        // NotEarlier: the option that replaces it all the same
  IoError io;

  // `entry` stands where the writer `by` puts a file, and no earlier run of it wrote it.
  static Refusal not_earlier(std::filesystem::path path, std::string entry, std::string_view by,
                             std::string_view force = {});

  // The words of the refusal: `what` is what the writer makes ("picture", "positions"),
  // `option` the argument that names the path ("--out"), empty where a person chose it
  // in a dialog or a script. Unusable: the path (with the folder on the way that is
  // missing or no folder) and the system's reason.
  std::string text(std::string_view what, std::string_view option = {}) const;
};

// A checked output. The folders it makes stay once keep() is called; otherwise, when it is
// dropped (or the program interrupted), those still empty are removed again, so a writer
// that fails before it writes leaves no folder behind. Move-only.
class Output {
 public:
  Output() = default;
  Output(Output&&) noexcept = default;
  Output& operator=(Output&&) noexcept = default;
  ~Output();

  const std::filesystem::path& path() const { return path_; }
  Writes writes() const { return writes_; }
  // A file or a bundle: its entry in its folder, held since the check (for a bundle whose
  // folders are still to be made, by path: entry() makes them and gives it held).
  const zorva::fs::Place& place() const { return place_; }
  // A folder: made with the folders missing on the way below the one the check held, never
  // through a link, and held from then on. Made once; later calls give the same folder.
  Result<zorva::fs::Dir, IoError> folder() const;
  // A folder: whether it stood there at the check (else folder() or entry() makes it).
  bool folder_exists() const { return writes_ == Writes::Folder && missing_.empty(); }
  // Its own entry in the folder that holds its name, that folder (and the ones missing on
  // the way) made first through the folder the check held: for a writer that builds a
  // folder or a bundle aside and puts it there whole.
  Result<zorva::fs::Place, IoError> entry() const;
  // What goes beside the output: its name with the extension replaced (fs::with_extension),
  // in the output's folder (for a folder output, its parent, made by folder()).
  Result<zorva::fs::Place, IoError> beside(std::string_view extension) const;
  // The work is done: the folders made for it stay, even empty.
  void keep() const;

 private:
  friend Result<Output, Refusal> check(const Request&, std::span<const std::filesystem::path>);
  std::filesystem::path path_;
  Writes writes_ = Writes::File;
  zorva::fs::Place place_;
  // A folder output: the folder held by the check, the names below it still to be made
  // (the output's own last), and what folder() made.
  zorva::fs::Dir base_;
  std::vector<std::string> missing_;
  // The output's own name, and the folder that holds it, once there.
  std::string own_;
  mutable std::optional<zorva::fs::Dir> side_, made_;
  // The folders made, outermost first, each registered for removal on an interrupt.
  struct Made {
    zorva::fs::Place at;
    interrupt::Cleanup cleanup;
  };
  mutable std::vector<Made> made_folders_;
  // Makes `name` in `in`, recording it when it was not there.
  Result<zorva::fs::Dir, IoError> make(const zorva::fs::Dir& in, const std::string& name) const;
};

// The first of `names` that stands in `folder` when `earlier` says no earlier run of its
// writer wrote that folder: a file of someone else's that the writer would replace. None
// when the folder is the writer's own, or holds none of them. What every writer of a
// folder's files judges a folder there by, at the check and again when it writes.
std::optional<std::string> folder_not_earlier(const zorva::fs::Dir& folder, std::span<const std::string> names,
                                              bool (*earlier)(const zorva::fs::Dir&));

// Checks `request` before any work. `inputs` are the paths the writer reads: a bundle among
// them is named as given there, and its own folder is "inside" rather than "a bundle".
Result<Output, Refusal> check(const Request& request, std::span<const std::filesystem::path> inputs = {});

// The bundle at or above the resolved path `from`, nearest first.
std::optional<std::filesystem::path> enclosing_bundle(std::filesystem::path from);

}  // namespace zorva::store::output
