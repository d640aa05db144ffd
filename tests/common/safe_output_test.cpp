// Outputs are whole or absent, whichever way they are written (a buffer
// through Write_Output, a stream through Output_File, a name for a writer
// of its own through Output_Path): the earlier file stays until the new one
// is complete, a failed or abandoned output leaves no temporary file, the
// input is never the output, devices, pipes and standard output are written
// in place, a closed pipe or the file size limit fail the write, a signal
// that ends the program removes what was under way, SIGKILL leaves nothing
// where temporary files can be unnamed, and a folder renamed during a write
// keeps the new file and nothing else. Every case runs with unnamed
// temporary files and again with named ones, as on a file system that
// makes no unnamed ones.
#include "common/safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_fixture.h"

using pyra_apps::Line_Output;
using pyra_apps::Output_Fault;
using pyra_apps::Output_File;
using pyra_apps::Output_Path;
using pyra_apps::Output_Result;
using pyra_apps::Same_File;
using pyra_apps::Write_Output;
using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Run_Child;
using pyra_test::Write_File;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Writes `text` to `path` through one of the three ways; `before_commit`
// runs once every byte is written and before the output is put in place.
using Writer =
    std::function<bool(const std::string& path, const std::string& text,
                       const std::function<void()>& before_commit)>;

struct Way {
  const char* name;
  Writer write;
};

const Way WAYS[] = {
    {"Output_File",
     [](const std::string& path, const std::string& text,
        const std::function<void()>& before_commit) {
       Output_File output;
       FILE* file = output.open(path.c_str());
       if (file == nullptr) return false;
       fputs(text.c_str(), file);
       before_commit();
       return output.commit();
     }},
    {"Output_Path",
     [](const std::string& path, const std::string& text,
        const std::function<void()>& before_commit) {
       // The writer reports its own failures; the output is then abandoned.
       Output_Path output;
       FILE* file = fopen(output.open(path.c_str()), "wb");
       if (file == nullptr) return false;
       const bool written =
           fwrite(text.data(), 1, text.size(), file) == text.size();
       if (fclose(file) != 0 || !written) return false;
       before_commit();
       return output.commit();
     }},
    {"Write_Output",
     [](const std::string& path, const std::string& text,
        const std::function<void()>& before_commit) {
       before_commit();
       return static_cast<bool>(Write_Output(path, Bytes(text)));
     }},
};

// The parameter: temporary files named from the start.
class SafeOutput : public pyra_test::Scratch_Test,
                   public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Scratch_Test::SetUp();
    pyra_apps::Use_Named_Temporaries_Only(GetParam());
  }
  void TearDown() override {
    pyra_apps::Use_Named_Temporaries_Only(false);
    Scratch_Test::TearDown();
  }
  // Every name in the scratch folder (or one in it), temporary (hidden)
  // files included.
  std::set<std::string> Names(const std::string& folder = "") const {
    std::set<std::string> names;
    const std::string path = folder.empty() ? dir_ : Path(folder);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }
  mode_t Mode(const std::string& name) const {
    struct stat state;
    EXPECT_EQ(stat(Path(name).c_str(), &state), 0);
    return state.st_mode & 07777;
  }
};

// ------------------------------------------------------ regular files

TEST_P(SafeOutput, ReplacesAFileOnlyWhenCompleteAndKeepsItsPermissions) {
  for (const Way& way : WAYS)
    for (mode_t mode : {0640, 0604}) {
      SCOPED_TRACE(std::string(way.name) + " " + std::to_string(mode));
      Write_File(Path("out"), "earlier");
      ASSERT_EQ(chmod(Path("out").c_str(), mode), 0);
      ASSERT_TRUE(way.write(Path("out"), "new text", [&] {
        EXPECT_EQ(Read_File(Path("out")), "earlier");  // nothing in place yet
      }));
      EXPECT_EQ(Read_File(Path("out")), "new text");
      EXPECT_EQ(Mode("out"), mode);
      EXPECT_EQ(Names(), std::set<std::string>{"out"});

      ASSERT_TRUE(way.write(Path("fresh"), "new", [] {}));
      EXPECT_EQ(Read_File(Path("fresh")), "new");
      EXPECT_EQ(Names(), (std::set<std::string>{"out", "fresh"}));
      ASSERT_EQ(unlink(Path("fresh").c_str()), 0);
    }
}

TEST_P(SafeOutput, OutputNotCommittedLeavesNothing) {
  Write_File(Path("kept"), "earlier");
  {
    Output_File replacing, creating;
    fputs("lost", replacing.open(Path("kept").c_str()));
    fputs("lost", creating.open(Path("new").c_str()));
  }
  {
    Output_Path abandoned;
    const std::string written = abandoned.open(Path("kept").c_str());
    EXPECT_NE(written, Path("kept"));
    Write_File(written, "lost");
    EXPECT_EQ(Read_File(Path("kept")), "earlier");
  }
  EXPECT_EQ(Read_File(Path("kept")), "earlier");
  EXPECT_EQ(Names(), std::set<std::string>{"kept"});
}

TEST_P(SafeOutput, SymbolicLinkStaysAndItsFileIsReplaced) {
  for (const Way& way : WAYS) {
    SCOPED_TRACE(way.name);
    Write_File(Path("file"), "earlier");
    ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
    ASSERT_TRUE(way.write(Path("link"), "new", [] {}));
    struct stat state;
    ASSERT_EQ(lstat(Path("link").c_str(), &state), 0);
    EXPECT_TRUE(S_ISLNK(state.st_mode));
    EXPECT_EQ(Read_File(Path("file")), "new");
    EXPECT_EQ(Names(), (std::set<std::string>{"file", "link"}));
    ASSERT_EQ(unlink(Path("link").c_str()), 0);
  }
}

TEST_P(SafeOutput, LineOutputHoldsWholeLinesAfterEachLine) {
  Line_Output results;
  ASSERT_TRUE(results.open(Path("results").c_str()));
  EXPECT_EQ(Names(), std::set<std::string>{});  // created with its first line
  ASSERT_TRUE(results.add("one\n"));
  EXPECT_EQ(Read_File(Path("results")), "one\n");
  ASSERT_TRUE(results.add("two\n"));
  EXPECT_EQ(Read_File(Path("results")), "one\ntwo\n");
  EXPECT_TRUE(results.close());
  EXPECT_EQ(Names(), std::set<std::string>{"results"});

  Line_Output full;
  ASSERT_TRUE(full.open("/dev/full"));
  EXPECT_FALSE(full.add("line\n"));
}

// ------------------------------------------------------ inputs

TEST_P(SafeOutput, SameFileThroughAnyName) {
  Write_File(Path("a"), "x");
  Write_File(Path("b"), "x");
  ASSERT_EQ(link(Path("a").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", Path("soft").c_str()), 0);
  EXPECT_TRUE(Same_File(Path("a"), Path("hard")));
  EXPECT_TRUE(Same_File(Path("a"), Path("soft")));
  EXPECT_TRUE(Same_File(Path("a"), dir_ + "/./a"));
  EXPECT_FALSE(Same_File(Path("a"), Path("b")));
  EXPECT_FALSE(Same_File(Path("a"), Path("missing")));
}

TEST_P(SafeOutput, WriteOutputRefusesTheInputUnderAnyName) {
  const std::string input = Raw("in.pgm", "image");
  ASSERT_EQ(symlink(input.c_str(), Path("link.pgm").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), Path("hard.pgm").c_str()), 0);
  for (const std::string& output :
       {input, Path("link.pgm"), Path("hard.pgm"), dir_ + "/./in.pgm"}) {
    Output_Result result = Write_Output(output, Bytes("x"), {"other", input});
    EXPECT_EQ(result.fault, Output_Fault::usage) << output;
    EXPECT_EQ(result.message,
              output + ": is the input file; choose another output");
  }
  EXPECT_EQ(Read_File(input), "image");
  EXPECT_EQ(Write_Output(dir_, Bytes("x")).fault, Output_Fault::usage);
}

// ------------------------------------------------------ written in place

TEST_P(SafeOutput, DevicesAreWrittenInPlaceAndTheirErrorsReported) {
  for (const Way& way : WAYS) {
    SCOPED_TRACE(way.name);
    EXPECT_TRUE(way.write("/dev/null", "text", [] {}));
  }
  struct stat state;
  ASSERT_EQ(stat("/dev/null", &state), 0);
  EXPECT_TRUE(S_ISCHR(state.st_mode));

  Output_File full;
  fputs("text", full.open("/dev/full"));
  EXPECT_TRUE(full.direct());
  EXPECT_FALSE(full.commit());
  Output_Result result = Write_Output("/dev/full", std::vector<uint8_t>(10, 1));
  EXPECT_EQ(result.fault, Output_Fault::io);
  EXPECT_NE(result.message.find("/dev/full"), std::string::npos);

  Output_Path device;
  EXPECT_STREQ(device.open("/dev/null"), "/dev/null");
  EXPECT_TRUE(device.commit());
  EXPECT_FALSE(Output_File().open((dir_ + "/no/such/folder").c_str()));
}

TEST_P(SafeOutput, StandardOutputAndPipesAreWrittenInPlace) {
  Outcome outcome = Run_Child([] {
    Output_Result dash = Write_Output("-", Bytes("ab"));
    Output_Result named = Write_Output("/dev/stdout", Bytes("c"));
    if (!dash || !named) _exit(1);
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "abc");

  // A named pipe: each writer blocks until this side opens it for reading.
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Way& way : WAYS) {
    SCOPED_TRACE(way.name);
    fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) _exit(way.write(fifo, "pq", [] {}) ? 0 : 1);
    EXPECT_EQ(Read_File(fifo), "pq");
    int raw = -1;
    waitpid(writer, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  }
  struct stat state;
  ASSERT_EQ(stat(fifo.c_str(), &state), 0);
  EXPECT_TRUE(S_ISFIFO(state.st_mode));
}

// ------------------------------------------------------ failed writes

// A write that fails half-way (the file size limit stands in for a full
// disk) keeps the old file as it was and leaves no temporary behind; the
// limit's signal fails the write whether the program ignores it or not.
TEST_P(SafeOutput, WriteFailingHalfWayLeavesNoPartialFile) {
  const std::string big(100000, 'x');
  for (const Way& way : WAYS)
    for (bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (ignored ? " SIGXFSZ ignored" : ""));
      Write_File(Path("out.pgm"), "old contents");
      Outcome outcome = Run_Child([&] {
        if (ignored) signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        printf("%d", way.write(Path("out.pgm"), big, [] {}));
        printf(" %d", way.write(Path("new.pgm"), big, [] {}));
      });
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.out, "0 0");
      EXPECT_EQ(Read_File(Path("out.pgm")), "old contents");
      EXPECT_EQ(Names(), std::set<std::string>{"out.pgm"});
    }
  Outcome outcome = Run_Child([&] {
    rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    Output_Result result = Write_Output(Path("out.pgm"), Bytes(big));
    printf("%d %s", static_cast<int>(result.fault), result.message.c_str());
  });
  EXPECT_EQ(outcome.out,
            "2 " + Path("out.pgm") + ": write failed: File too large");
}

// A pipe whose reader has gone fails the write instead of ending the
// program by SIGPIPE, and leaves no SIGPIPE pending for later.
TEST_P(SafeOutput, ClosedPipeFailsTheWrite) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is there while the output opens and gone before it writes.
  auto reader = [&] { return open(fifo.c_str(), O_RDONLY | O_NONBLOCK); };
  Outcome outcome = Run_Child([&] {
    int gone[2];
    if (pipe(gone) != 0) _exit(2);
    close(gone[0]);
    printf("%d", static_cast<bool>(Write_Output(
                     "/dev/fd/" + std::to_string(gone[1]), Bytes("x"))));

    int read_end = reader();
    Output_File file;
    FILE* stream = file.open(fifo.c_str());
    close(read_end);
    fputs("x", stream);
    printf(" %d", file.commit());

    read_end = reader();
    Output_Path path;
    FILE* own = fopen(path.open(fifo.c_str()), "wb");
    close(read_end);
    fputs("x", own);
    printf(" %d", fclose(own) == 0);
    path.commit();

    sigset_t pending;
    sigpending(&pending);
    printf(" %d", sigismember(&pending, SIGPIPE));
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "0 0 0 0");
}

// ------------------------------------------------------ signals

// A signal whose default action ends the program removes every output
// under way and the scratch tracked, then ends it as it would have; one
// the program was started with ignored stays ignored.
TEST_P(SafeOutput, EndingSignalsRemoveWhatWasUnderWay) {
  struct Case {
    int signal;
    bool ignored;
  };
  const Case cases[] = {
      {SIGTERM, false}, {SIGINT, false},       {SIGHUP, false},
      {SIGQUIT, false}, {SIGPIPE, false},      {SIGXFSZ, false},
      {SIGUSR1, false}, {SIGRTMIN + 1, false}, {SIGHUP, true}};
  Write_File(Path("kept"), "earlier");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.ignored ? " ignored" : ""));
    Outcome outcome = Run_Child([&] {
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (c.ignored) signal(c.signal, SIG_IGN);
      pyra_apps::Remove_Outputs_On_Ending_Signals();
      Output_File file;
      fputs("lost", file.open(Path("kept").c_str()));
      fflush(file.stream());
      Output_Path path;
      Write_File(path.open(Path("new").c_str()), "lost");
      if (mkdir(Path("scratch").c_str(), 0700) != 0) _exit(3);
      pyra_apps::Track_Scratch(Path("scratch"), true);
      Write_File(Path("scratch/plot"), "lost");
      pyra_apps::Track_Scratch(Path("scratch/plot"), false);
      printf("%zu", Names().size());
      fflush(stdout);
      // Sent by another process, as the system or a user sends it.
      const pid_t self = getpid();
      const pid_t sender = fork();
      if (sender == 0) {
        kill(self, c.signal);
        _exit(0);
      }
      waitpid(sender, nullptr, 0);
    });
    // kept and scratch, and two temporary files if they have names
    EXPECT_EQ(outcome.out, GetParam() ? "4" : "2");
    EXPECT_EQ(Read_File(Path("kept")), "earlier");
    if (c.ignored) {
      // The run went on; its outputs went as outputs not committed do.
      EXPECT_EQ(outcome.status, 0);
      ASSERT_EQ(system(("rm -r '" + Path("scratch") + "'").c_str()), 0);
    } else {
      EXPECT_EQ(outcome.status, 128 + c.signal);
    }
    EXPECT_EQ(Names(), std::set<std::string>{"kept"});
  }
}

// A process killed outright (SIGKILL, the out-of-memory killer) runs no
// handler: the temporary files it was writing, having no name, go with it.
TEST_P(SafeOutput, KilledMidWriteLeavesNothing) {
  if (GetParam()) GTEST_SKIP() << "a named temporary file outlives SIGKILL";
  Write_File(Path("kept"), "earlier");
  for (const Way& way : WAYS) {
    if (way.name == std::string("Write_Output")) continue;  // no pause
    SCOPED_TRACE(way.name);
    for (const char* name : {"kept", "new"}) {
      Outcome outcome = Run_Child([&] {
        way.write(Path(name), std::string(100000, 'x'),
                  [] { kill(getpid(), SIGKILL); });
      });
      EXPECT_EQ(outcome.status, 128 + SIGKILL);
      EXPECT_EQ(Read_File(Path("kept")), "earlier");
      EXPECT_EQ(Names(), std::set<std::string>{"kept"});
    }
  }
}

// The folder renamed while the output is written: the new file lands in
// it, under its name, and no temporary file stays anywhere.
TEST_P(SafeOutput, FolderRenamedMidWriteKeepsTheFileAndNothingElse) {
  for (const Way& way : WAYS) {
    if (way.name == std::string("Write_Output")) continue;  // no pause
    for (bool replacing : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (replacing ? " replacing" : ""));
      ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
      if (replacing) Write_File(Path("folder/out"), "earlier");
      ASSERT_TRUE(way.write(Path("folder/out"), "new", [&] {
        ASSERT_EQ(rename(Path("folder").c_str(), Path("moved").c_str()), 0);
      }));
      EXPECT_EQ(Names(), std::set<std::string>{"moved"});
      EXPECT_EQ(Names("moved"), std::set<std::string>{"out"});
      EXPECT_EQ(Read_File(Path("moved/out")), "new");
      ASSERT_EQ(system(("rm -r '" + Path("moved") + "'").c_str()), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, SafeOutput, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Named" : "Unnamed";
                         });

}  // namespace
