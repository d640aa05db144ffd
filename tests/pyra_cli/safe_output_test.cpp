// Output files are whole or absent: a failed write leaves the old file and
// no temporary beside it; the input is never the output; devices, pipes
// and standard output are written in place.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "safe_output.h"
#include "test_support.h"

namespace pyra_files {
namespace {

using pyra_cli_test::Read_File;

// Lists the names in a folder, so that a test can compare the whole listing and notice a stray
// temporary. The order is whatever readdir gives, unsorted, which is enough here because the tests
// expect a single name.
std::vector<std::string> Folder_Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = opendir(dir.c_str());
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    // Names that begin with a dot stay in the list, so a hidden temporary would show up too.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  return names;
}

class Safe_Output : public pyra_cli_test::Scratch_Test {};

TEST_F(Safe_Output, ReplacesAFileWholeAndKeepsItsPermissions) {
  std::string path = Raw("out.pgm", "old contents");
  // Set explicitly, so the mode checked below does not depend on the umask of whoever runs the
  // test.
  chmod(path.c_str(), 0640);
  std::vector<uint8_t> bytes = {'n', 'e', 'w'};
  ASSERT_TRUE(Write_Output(path, bytes));
  EXPECT_EQ(Read_File(path), "new");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(Folder_Entries(dir_), std::vector<std::string>{"out.pgm"});

  // The same call with no old file at that path, where there are no permissions to keep.
  ASSERT_TRUE(Write_Output(Path("fresh.png"), bytes));
  EXPECT_EQ(Read_File(Path("fresh.png")), "new");
}

TEST_F(Safe_Output, RefusesTheInputAsOutputUnderAnyName) {
  std::string input = Raw("in.pgm", "image");
  // Neither link can be told from another file by its path text. The hard link is not even a link
  // to lstat: only device and inode show that it is the input.
  ASSERT_EQ(symlink(input.c_str(), Path("link.pgm").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), Path("hard.pgm").c_str()), 0);
  std::vector<uint8_t> bytes = {'x'};
  for (const std::string& output :
       {input, Path("link.pgm"), Path("hard.pgm"), dir_ + "/./in.pgm"}) {
    // The input stands second in the list, after a name that is not it, so checking the first
    // entry alone would not pass.
    Result result = Write_Output(output, bytes, {"other", input});
    EXPECT_EQ(result.status, Status::usage) << output;
  }
  EXPECT_EQ(Read_File(input), "image");
}

TEST_F(Safe_Output, WritesThroughASymbolicLinkToItsTarget) {
  std::string target = Raw("target.pgm", "old");
  ASSERT_EQ(symlink(target.c_str(), Path("link.pgm").c_str()), 0);
  ASSERT_TRUE(Write_Output(Path("link.pgm"), std::vector<uint8_t>{'n'}));
  struct stat status;
  // lstat looks at the link itself. stat would follow it and could not tell whether the link had
  // been replaced by a regular file.
  ASSERT_EQ(lstat(Path("link.pgm").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Read_File(target), "n");
}

TEST_F(Safe_Output, AFullDiskIsAnError) {
  Result result = Write_Output("/dev/full", std::vector<uint8_t>(10, 1));
  EXPECT_EQ(result.status, Status::io);
  EXPECT_NE(result.message.find("/dev/full"), std::string::npos);
}

// A write that fails half-way (the file size limit stands in for a full
// disk) keeps the old file as it was and leaves no temporary behind.
TEST_F(Safe_Output, AWriteFailingHalfWayLeavesNoPartialFile) {
  std::string path = Raw("out.pgm", "old contents");
  std::string dir = dir_;
  pyra_cli_test::Outcome outcome = pyra_cli_test::Run_Child([&] {
    // By default SIGXFSZ kills the process at the limit. Ignored, it lets the write fail with an
    // error that Write_Output can report.
    signal(SIGXFSZ, SIG_IGN);
    // The limit holds in the child alone. 100000 bytes overrun 4096 part-way, while the few bytes
    // printed to the captured output stay well below it.
    rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    Result result = Write_Output(path, std::vector<uint8_t>(100000, 1));
    std::printf("%d", static_cast<int>(result.status));
    Result fresh = Write_Output(dir + "/new.pgm", std::vector<uint8_t>(100000, 1));
    std::printf(" %d", static_cast<int>(fresh.status));
  });
  EXPECT_EQ(outcome.out, "3 3");  // Status::io twice
  EXPECT_EQ(Read_File(path), "old contents");
  // One name left also shows that the second write made no new.pgm.
  EXPECT_EQ(Folder_Entries(dir_), std::vector<std::string>{"out.pgm"});
}

TEST_F(Safe_Output, DevicesPipesAndStandardOutputAreWrittenInPlace) {
  ASSERT_TRUE(Write_Output("/dev/null", std::vector<uint8_t>(10, 1)));
  struct stat status;
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));

  pyra_cli_test::Outcome outcome = pyra_cli_test::Run_Child([] {
    // Both names lead to the same captured file. Getting "abc" means the second write went on
    // after the first two bytes rather than starting again at offset 0.
    Result dash = Write_Output("-", std::vector<uint8_t>{'a', 'b'});
    Result named = Write_Output("/dev/stdout", std::vector<uint8_t>{'c'});
    if (!dash || !named) _exit(1);
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "abc");

  // A pipe: the writer blocks until this side opens it for reading.
  std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Empties the stdio buffers first, since fork would copy unwritten text into the child as well.
  fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0)
    _exit(Write_Output(fifo, std::vector<uint8_t>{'p', 'q'}) ? 0 : 1);
  // Reads until the writer closes its end, so it must come before waitpid: waiting first would
  // leave both processes blocked.
  EXPECT_EQ(Read_File(fifo), "pq");
  // If waitpid fails, -1 stays, which WIFEXITED does not take for a normal exit.
  int raw = -1;
  waitpid(writer, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  ASSERT_EQ(stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

}  // namespace
}  // namespace pyra_files
