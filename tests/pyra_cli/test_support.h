// Helpers of the image file tests: whole files, a scratch folder per test
// and code run in a child process with its output captured. Kept apart
// from the codec tests' helpers so that these tests need no codec.
#ifndef PYRA_TESTS_PYRA_CLI_TEST_SUPPORT_H
#define PYRA_TESTS_PYRA_CLI_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace pyra_cli_test {

inline std::string Read_File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void Write_File(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string Scratch_Dir() {
  char pattern[] = "/tmp/pyra_cli_test_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

inline void Remove_Tree(const std::string& dir) {
  std::string command = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
};

// Runs `body` in a forked child whose standard input is `input` and whose
// standard output is captured; the child exits with 0 when `body` returns.
inline Outcome Run_Child(const std::function<void()>& body,
                         const std::string& input = "") {
  std::string dir = Scratch_Dir();
  std::string in_path = dir + "/stdin", out_path = dir + "/stdout";
  Write_File(in_path, input);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  outcome.out = Read_File(out_path);
  Remove_Tree(dir);
  return outcome;
}

// A test with a scratch folder of its own, removed after the test.
class Scratch_Test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = Scratch_Dir(); }
  void TearDown() override { Remove_Tree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes bytes to a file of the scratch folder and returns its path.
  std::string Raw(const std::string& name, const std::string& bytes) const {
    Write_File(Path(name), bytes);
    return Path(name);
  }

  std::string dir_;
};

}  // namespace pyra_cli_test

#endif
