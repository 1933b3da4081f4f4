#pragma once
// A scratch folder per test, with the writer-lock folder inside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::gen::testing {

class GenDir : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ZORVA_LOCK_DIR", (dir_ / "locks").string()); }

  static std::string slurp(const std::filesystem::path& p) { return testkit::slurp(p); }

  testkit::TempDir tmp_{"zorva-gen"};
  std::filesystem::path dir_ = tmp_.path();

 private:
  testkit::EnvGuard env_;
};

}  // namespace zorva::gen::testing
