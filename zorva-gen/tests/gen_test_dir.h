#pragma once
// A scratch folder per test, with the writer-lock folder inside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zorva::gen::testing {

class GenDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("zorva-gen-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const char* old = ::getenv("ZORVA_LOCK_DIR");
    if (old) old_lock_dir_ = old;
    had_lock_dir_ = old != nullptr;
    ::setenv("ZORVA_LOCK_DIR", (dir_ / "locks").c_str(), 1);
  }
  void TearDown() override {
    if (had_lock_dir_)
      ::setenv("ZORVA_LOCK_DIR", old_lock_dir_.c_str(), 1);
    else
      ::unsetenv("ZORVA_LOCK_DIR");
    std::filesystem::remove_all(dir_);
  }

  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;

 private:
  std::string old_lock_dir_;
  bool had_lock_dir_ = false;
};

}  // namespace zorva::gen::testing
