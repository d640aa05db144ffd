// Output files put in place only when complete, and the same-file test.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "classic/safe_output.h"
#include "support/scratch_fixture.h"

using namespace pyra;
using namespace pyra::classic;

using pyra_test::Read_File;
using pyra_test::Write_File;
using classic::Line_Output;
using classic::Output_File;
using classic::Output_Path;
using classic::Same_File;

namespace {

class SafeOutput : public pyra_test::Scratch_Test {
 protected:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  static void Write(Output_File& output, const std::string& name,
                    const std::string& text) {
    FILE* file = output.open(name.c_str());
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
  }
};

TEST_F(SafeOutput, CommitReplacesTheFileAndKeepsItsPermissions) {
  Write_File(Path("out"), "earlier");
  ASSERT_EQ(chmod(Path("out").c_str(), 0640), 0);
  Output_File output;
  Write(output, Path("out"), "new text");
  EXPECT_EQ(Read_File(Path("out")), "earlier");  // nothing in place yet
  ASSERT_TRUE(output.commit());
  EXPECT_EQ(Read_File(Path("out")), "new text");
  struct stat state;
  ASSERT_EQ(stat(Path("out").c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), std::set<std::string>{"out"});
}

TEST_F(SafeOutput, OutputNotCommittedLeavesNothing) {
  Write_File(Path("kept"), "earlier");
  {
    Output_File replacing, creating;
    Write(replacing, Path("kept"), "lost");
    Write(creating, Path("new"), "lost");
  }
  EXPECT_EQ(Read_File(Path("kept")), "earlier");
  EXPECT_EQ(Names(), std::set<std::string>{"kept"});
}

TEST_F(SafeOutput, SymbolicLinkStaysAndItsFileIsReplaced) {
  Write_File(Path("file"), "earlier");
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  Output_File output;
  Write(output, Path("link"), "new");
  ASSERT_TRUE(output.commit());
  struct stat state;
  ASSERT_EQ(lstat(Path("link").c_str(), &state), 0);
  EXPECT_TRUE(S_ISLNK(state.st_mode));
  EXPECT_EQ(Read_File(Path("file")), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"file", "link"}));
}

TEST_F(SafeOutput, DevicesAreWrittenDirectlyAndTheirErrorsReported) {
  Output_File null, full;
  Write(null, "/dev/null", "text");
  EXPECT_TRUE(null.direct());
  EXPECT_TRUE(null.commit());
  Write(full, "/dev/full", "text");
  EXPECT_FALSE(full.commit());
  EXPECT_FALSE(Output_File().open((dir_ + "/no/such/folder").c_str()));
}

// A writer that takes a name writes a file beside the target, which stays
// as it was until the commit; a device is written under its own name.
TEST_F(SafeOutput, OutputPathIsPutInPlaceOnlyWhenCommitted) {
  Write_File(Path("image"), "earlier");
  ASSERT_EQ(chmod(Path("image").c_str(), 0604), 0);
  {
    Output_Path abandoned;
    Write_File(abandoned.open(Path("image").c_str()), "lost");
    EXPECT_EQ(Read_File(Path("image")), "earlier");
  }
  EXPECT_EQ(Names(), std::set<std::string>{"image"});
  Output_Path output;
  const std::string written = output.open(Path("image").c_str());
  EXPECT_NE(written, Path("image"));
  Write_File(written, "new");
  ASSERT_TRUE(output.commit());
  EXPECT_EQ(Read_File(Path("image")), "new");
  struct stat state;
  ASSERT_EQ(stat(Path("image").c_str(), &state), 0);
  EXPECT_EQ(state.st_mode & 07777, 0604u);
  EXPECT_EQ(Names(), std::set<std::string>{"image"});

  Output_Path device;
  EXPECT_STREQ(device.open("/dev/null"), "/dev/null");
  EXPECT_TRUE(device.commit());
}

TEST_F(SafeOutput, LineOutputHoldsWholeLinesAfterEachLine) {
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

TEST_F(SafeOutput, SameFileThroughAnyName) {
  Write_File(Path("a"), "x");
  Write_File(Path("b"), "x");
  ASSERT_EQ(link(Path("a").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", Path("soft").c_str()), 0);
  EXPECT_TRUE(Same_File(Path("a").c_str(), Path("hard").c_str()));
  EXPECT_TRUE(Same_File(Path("a").c_str(), Path("soft").c_str()));
  EXPECT_TRUE(Same_File(Path("a").c_str(), (dir_ + "/./a").c_str()));
  EXPECT_FALSE(Same_File(Path("a").c_str(), Path("b").c_str()));
  EXPECT_FALSE(Same_File(Path("a").c_str(), Path("missing").c_str()));
}

}  // namespace
