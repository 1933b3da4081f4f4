#pragma once
// The version of this build, as the build system states it (the project's VERSION and
// ZORVA_BUILD_NUMBER). Both are written into one generated source file of zorva-base, so a
// new build number recompiles that file alone. Nothing else writes the number down.
#include <string_view>

namespace zorva::version {

// "1.4.0"
std::string_view number();
// 107
int build();
// "1.4.0 (build 107)": what a program prints after its name for --version.
std::string_view text();

}  // namespace zorva::version
