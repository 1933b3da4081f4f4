#pragma once
// The version of this build, as the build system states it (the project's VERSION and
// ZORVA_BUILD_NUMBER, given to every component as compile definitions). Nothing else
// writes the number down.
#include <string_view>

#if !defined(ZORVA_VERSION) || !defined(ZORVA_BUILD_NUMBER)
#error "ZORVA_VERSION and ZORVA_BUILD_NUMBER come from the build (cmake/Zorva.cmake)"
#endif

#define ZORVA_VERSION_TEXT_(n) #n
#define ZORVA_VERSION_TEXT(n) ZORVA_VERSION_TEXT_(n)

namespace zorva::version {

// "1.4.0"
inline constexpr std::string_view kNumber = ZORVA_VERSION;
inline constexpr int kBuild = ZORVA_BUILD_NUMBER;
// "1.4.0 (build 107)": what a program prints after its name for --version.
inline constexpr std::string_view kText = ZORVA_VERSION " (build " ZORVA_VERSION_TEXT(ZORVA_BUILD_NUMBER) ")";

}  // namespace zorva::version
