// A test fixture with a scratch directory of its own, removed after the test.
#ifndef PYRA_TESTS_SCRATCH_FIXTURE_H
#define PYRA_TESTS_SCRATCH_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/process.h"

namespace pyra_test {

class Scratch_Test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = Scratch_Dir(); }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes bytes to a file of the scratch directory and returns its path.
  std::string Raw(const std::string& name, const std::string& bytes) const {
    Write_File(Path(name), bytes);
    return Path(name);
  }

  std::string dir_;
};

}  // namespace pyra_test

#endif
