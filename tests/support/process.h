// Test helpers that run code or programs in a child process, feeding its
// standard input from a string and capturing its output and exit status.
#ifndef PYRA_TESTS_PROCESS_H
#define PYRA_TESTS_PROCESS_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Library failures in a child end it as they end a classic program (in
// the tests that link the classic programs' code).
#if __has_include("classic/console.h") && !defined(PYRA_TEST_WITHOUT_CLASSIC)
#include "classic/console.h"
#define PYRA_TEST_CATCHES_FAILURES 1
#endif

namespace pyra_test {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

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

// What Error prints on standard error for `message`.
inline std::string Error_Text(const std::string& message) {
  return "\n\n\a -> Error: " + message + "\n Execution terminated!\n";
}

// A fresh scratch directory per call, removed by the caller's fixture if it
// wishes; tests keep their files apart by name.
inline std::string Scratch_Dir() {
  char pattern[] = "/tmp/pyra_test_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

// Runs `body` in a forked child whose standard input is `input`; the child
// exits with status 0 if `body` returns.
inline Outcome Run_Child(const std::function<void()>& body,
                         const std::string& input = "") {
  std::string dir = Scratch_Dir();
  std::string in_path = dir + "/stdin", out_path = dir + "/stdout",
              err_path = dir + "/stderr";
  Write_File(in_path, input);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    int status = 0;
#ifdef PYRA_TEST_CATCHES_FAILURES
    try {
      body();
    } catch (const pyra::Failure& failure) {
      status = pyra::classic::Report_Failure(failure);
    }
#else
    body();
#endif
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  outcome.out = Read_File(out_path);
  outcome.err = Read_File(err_path);
  std::string cleanup = "rm -rf '" + dir + "'";
  if (system(cleanup.c_str()) != 0) { /* scratch left behind */ }
  return outcome;
}

// Runs a program with arguments and standard input `input`; `prepare`, if
// given, runs in the child first (limits, environment).
inline Outcome Run_Program(const std::string& program,
                           const std::vector<std::string>& args,
                           const std::string& input = "",
                           const std::function<void()>& prepare = nullptr) {
  return Run_Child(
      [&] {
        if (prepare) prepare();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
          argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
      },
      input);
}

}  // namespace pyra_test

#endif
