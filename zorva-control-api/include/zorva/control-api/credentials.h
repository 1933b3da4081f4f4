#pragma once
// Per-profile credential keys: <agent folder>/credentials/<profile>.key holding 64
// lower-case hex digits (32 random bytes), no line end. The folder is created 0700 and
// each key file 0600.
#include <filesystem>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::credentials {

// A profile name is 1 to 32 ASCII letters, digits, "-" or "_".
bool valid_profile_name(std::string_view name);

// The key file's path; creates the credentials folder.
Result<std::filesystem::path, IoError> key_path(std::string_view profile);
// Generates, stores (replacing any earlier key, or whatever else but a folder stands at
// its name) and returns a new key. A folder there is refused, naming what to do.
Result<std::string, IoError> create(std::string_view profile);
// The key file's path when what stands there is a key as create leaves it: a regular file
// of this user, mode 0600, with no other name (hard link), reached without a link at its
// name. Otherwise why not (ENOENT when there is none); its content is not looked at.
Result<std::filesystem::path, IoError> stored_key_path(std::string_view profile);
// The stored key with white space trimmed at both ends; only from a file stored_key_path
// would accept, judged by the opened descriptor itself, so a link, a pipe, a second name of
// another file, another user's file or one others may read never becomes the secret, even
// when swapped in after a look at the name.
Result<std::string, IoError> read(std::string_view profile);

}  // namespace zorva::credentials
