// Which file a path names, and the clashes of the paths a command reads and writes
// (tools/common/file_identity.h).
#include <gtest/gtest.h>

#if __has_include("common/file_identity.h")
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;
using namespace ocu_tools;

namespace {

// Runs path strings through identifyPath, fileOutputRefusal, isInside, followLinks and
// firstPathClash, and checks the resolved paths and the exact wording of messages. Each test
// builds its files and links in a fresh directory that is also the working directory, so the bare
// names in the tests are looked up there, while path() gives the absolute names for making
// fixtures and for comparison. The working directory belongs to the whole process, so TearDown has
// to put the old one back.
class FileIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path must be free of links itself: tests compare resolved paths as text with dir_ plus a
    // name, and would fail under a build directory reached through a symlink.
    dir_ = fs::canonical(ocu_test::freshWorkDir(OCU_BINARY_DIR)).string();
    // Must come before the change of directory, or TearDown would "restore" the work directory.
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(previous_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The temporary stream closes at the end of the statement, so the one byte is on disk before the
  // next step. It creates no parent directories and reports no failure: make the directory first.
  void touch(const std::string& name) const { std::ofstream(path(name)) << "x"; }

  std::string dir_;
  fs::path previous_;
};

TEST_F(FileIdentity, RelativeAbsoluteAndDottedPathsOfOneFileResolveAlike) {
  fs::create_directories(path("sub"));
  touch("a.jpg");
  const PathIdentity rel = identifyPath("a.jpg");
  const PathIdentity dotted = identifyPath("./sub/../a.jpg");
  const PathIdentity abs = identifyPath(path("a.jpg"));
  EXPECT_EQ(rel.resolved, path("a.jpg"));
  EXPECT_EQ(dotted.resolved, path("a.jpg"));
  EXPECT_TRUE(rel.exists);
  EXPECT_EQ(rel.type, PathType::kRegular);
  EXPECT_EQ(rel.links, 1u);
  EXPECT_TRUE(sameFile(rel, dotted));
  EXPECT_TRUE(sameFile(rel, abs));
}

TEST_F(FileIdentity, LinksAreFollowedAndDotDotLeavesTheDirectoryALinkReaches) {
  fs::create_directories(path("deep/inner"));
  touch("deep/photo.jpg");
  fs::create_directory_symlink("deep/inner", path("in"));
  // A link's relative target is read from the directory holding the link, so this one, in
  // deep/inner, reaches deep/photo.jpg.
  fs::create_symlink("../photo.jpg", path("deep/inner/up.jpg"));
  // "in/.." is deep (the kernel's reading), not the work directory (the text's).
  EXPECT_EQ(identifyPath("in/../photo.jpg").resolved, path("deep/photo.jpg"));
  EXPECT_TRUE(identifyPath("in/../photo.jpg").exists);
  const PathIdentity viaLinks = identifyPath("in/up.jpg");
  EXPECT_EQ(viaLinks.resolved, path("deep/photo.jpg"));
  EXPECT_TRUE(sameFile(viaLinks, identifyPath("deep/photo.jpg")));
  // A file yet to be made behind a link to a directory.
  EXPECT_EQ(identifyPath("in/new/x.png").resolved, path("deep/inner/new/x.png"));
  EXPECT_FALSE(identifyPath("in/new/x.png").exists);
  // Neither file exists, so there is no inode to compare: sameness has to come from the resolved
  // paths, both deep/inner/x.png.
  EXPECT_TRUE(sameFile(identifyPath("in/x.png"), identifyPath("deep/inner/x.png")));
  EXPECT_FALSE(sameFile(identifyPath("in/x.png"), identifyPath("deep/x.png")));
}

TEST_F(FileIdentity, HardLinksAreOneFileAndALoopOfLinksIsAnError) {
  touch("a.jpg");
  fs::create_hard_link(path("a.jpg"), path("b.jpg"));
  const PathIdentity a = identifyPath("a.jpg"), b = identifyPath("b.jpg");
  // The two names resolve to different paths, so comparing resolved text alone would miss this.
  EXPECT_TRUE(sameFile(a, b));
  EXPECT_EQ(a.links, 2u);
  // A symlink may be made before its target exists, which lets the two point at each other.
  fs::create_symlink("loop2", path("loop1"));
  fs::create_symlink("loop1", path("loop2"));
  const PathIdentity loop = identifyPath("loop1/x.jpg");
  EXPECT_NE(loop.error.find("too many levels of symbolic links"), std::string::npos) << loop.error;
  EXPECT_NE(fileOutputRefusal("OUTPUT", loop), "");
}

TEST_F(FileIdentity, DevicesDirectoriesFifosAndStreamsAreNoFileOutputs) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directories(path("dir"));
  touch("a.jpg");
  // An empty string means the output is accepted, as it is for the file not yet made below.
  EXPECT_EQ(fileOutputRefusal("OUTPUT", identifyPath("a.jpg")), "");
  EXPECT_EQ(fileOutputRefusal("OUTPUT", identifyPath("new.jpg")), "");
  EXPECT_EQ(fileOutputRefusal("--compare", identifyPath("dir")), "--compare 'dir' is a directory, not a file that can be replaced");
  EXPECT_EQ(fileOutputRefusal("OUTPUT", identifyPath("fifo")), "OUTPUT 'fifo' is a FIFO, not a file that can be replaced");
  EXPECT_EQ(fileOutputRefusal("OUTPUT", identifyPath("/dev/null")),
            "OUTPUT '/dev/null' is a character device, not a file that can be replaced");
  // Whatever standard output is (here a file, a pipe or a terminal), /dev/stdout reaches it
  // through /proc: a stream, not a file to replace.
  for (const char* stream : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    // Skips names this system lacks, or that lead nowhere when descriptor 1 is closed.
    if (!fs::exists(stream)) continue;
    const PathIdentity s = identifyPath(stream);
    EXPECT_TRUE(s.throughProc) << stream;
    EXPECT_NE(fileOutputRefusal("OUTPUT", s).find("an open file of a process"), std::string::npos) << stream;
  }
  EXPECT_FALSE(identifyPath("a.jpg").throughProc);
}

TEST_F(FileIdentity, InsideATreeByItsPathNotByAPrefixOfItsName) {
  // A directory despite its name, so the paths below it are judged by place, not by extension.
  fs::create_directories(path("report/a.jpg"));
  const PathIdentity tree = identifyPath("report");
  EXPECT_TRUE(isInside(identifyPath("report/a.jpg"), tree));
  EXPECT_TRUE(isInside(identifyPath("report/new/x.png"), tree));
  // A tree is not inside itself; firstPathClash reports an equal path with a message of its own.
  EXPECT_FALSE(isInside(identifyPath("report"), tree));
  // "reports" begins with "report", but the next character is not a separator.
  EXPECT_FALSE(isInside(identifyPath("reports/x.png"), tree));
  EXPECT_FALSE(isInside(identifyPath("x.png"), tree));
  EXPECT_TRUE(isInside(identifyPath("x.png"), identifyPath(".")));
  // The root already ends in a slash, so a prefix made by adding another, "//", would match
  // nothing.
  EXPECT_TRUE(isInside(identifyPath("x.png"), identifyPath("/")));
  fs::create_directory_symlink("report", path("r"));
  EXPECT_TRUE(isInside(identifyPath("r/x.png"), tree));
}

TEST_F(FileIdentity, WritesFollowTheChainOfLinksToTheFileBehind) {
  fs::create_directories(path("a/b"));
  touch("a/b/photo.jpg");
  fs::create_symlink("b/photo.jpg", path("a/one.jpg"));
  fs::create_symlink("a/one.jpg", path("two.jpg"));
  std::string target, error;
  ASSERT_TRUE(followLinks("two.jpg", target, error)) << error;
  // "b/photo.jpg" is read from a/, where one.jpg lies, giving a/b/photo.jpg; the result stays
  // relative, unlike PathIdentity's resolved path.
  EXPECT_EQ(target, "a/b/photo.jpg");
  ASSERT_TRUE(followLinks("plain.jpg", target, error)) << error;
  EXPECT_EQ(target, "plain.jpg");
  fs::create_symlink("/nowhere/new.jpg", path("dangling.jpg"));
  ASSERT_TRUE(followLinks("dangling.jpg", target, error)) << error;
  // An absolute target replaces the path walked so far, and a missing end of the chain is still a
  // success.
  EXPECT_EQ(target, "/nowhere/new.jpg");
  fs::create_symlink("self.jpg", path("self.jpg"));
  EXPECT_FALSE(followLinks("self.jpg", target, error));
  EXPECT_NE(error.find("too many levels"), std::string::npos) << error;
  if (fs::is_symlink("/dev/stdout")) {
    EXPECT_FALSE(followLinks("/dev/stdout", target, error));
    EXPECT_NE(error.find("an open file of a process"), std::string::npos) << error;
  }
}

TEST_F(FileIdentity, TheFirstClashNamesBothRolesAndThePath) {
  touch("p.jpg");
  touch("p.json");
  fs::create_directories(path("sub"));
  using A = PathAccess;
  // Reading one file twice is no clash.
  EXPECT_FALSE(firstPathClash({{"INPUT", "p.jpg", A::kRead}, {"-c", "./p.jpg", A::kRead}}));
  // A write over a read.
  auto c = firstPathClash({{"INPUT", "p.jpg", A::kRead},
                           {"-l", "p.json", A::kRead},
                           {"OUTPUT", "out.jpg", A::kWrite},
                           {"--landmarks-out", "p.jpg", A::kWrite}});
  ASSERT_TRUE(c);
  // first and second are positions in the list passed in: INPUT is 0 and --landmarks-out is 3.
  EXPECT_EQ(c->first, 0u);
  EXPECT_EQ(c->second, 3u);
  // With identical spellings the path is given once; when they differ, as in the next case, each
  // role is quoted with its own.
  EXPECT_EQ(c->message, "--landmarks-out would overwrite INPUT: both name p.jpg");
  c = firstPathClash({{"INPUT", "p.jpg", A::kRead}, {"--compare", "sub/../p.jpg", A::kWrite}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message, "--compare 'sub/../p.jpg' would overwrite INPUT 'p.jpg' (the same file)");
  // Two writes of a file yet to be made.
  c = firstPathClash({{"OUTPUT", "out.jpg", A::kWrite}, {"--compare", "./out.jpg", A::kWrite}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message, "OUTPUT 'out.jpg' and --compare './out.jpg' would write the same file");
  // --in-place: INPUT and OUTPUT may be one file, and only they.
  const std::vector<std::pair<std::string, std::string>> inPlace{{"INPUT", "OUTPUT"}};
  EXPECT_FALSE(firstPathClash({{"INPUT", "p.jpg", A::kRead}, {"OUTPUT", "p.jpg", A::kWrite}}, inPlace));
  c = firstPathClash({{"INPUT", "p.jpg", A::kRead}, {"OUTPUT", "p.jpg", A::kWrite},
                      {"--compare", "p.jpg", A::kWrite}}, inPlace);
  ASSERT_TRUE(c);
  // The pair 0 and 1 is exempt, so the first clash is 0 with 2, ahead of 1 with 2, which also
  // meet.
  EXPECT_EQ(c->first, 0u);
  EXPECT_EQ(c->second, 2u);
  // A directory that the run fills: the same directory as another, or anything inside it.
  c = firstPathClash({{"IN_DIR", "in", A::kRead}, {"OUT_DIR", "out", A::kWrite},
                      {"--report", "out/", A::kFill}});
  ASSERT_TRUE(c);
  // The trailing slash of "out/" does not hide the match, though it stays in the message as typed.
  EXPECT_EQ(c->message, "OUT_DIR 'out' and --report 'out/' name the same path; --report needs a directory of its own");
  c = firstPathClash({{"INPUT", "sub/p.jpg", A::kRead}, {"--dump-dir", "sub", A::kFill}});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->inside);
  EXPECT_EQ(c->first, 0u);
  EXPECT_EQ(c->message, "INPUT 'sub/p.jpg' is inside --dump-dir 'sub', which --dump-dir fills with "
                        "files of its own; give it a directory of its own");
  // A report inside the directory of the inputs is no clash while no name meets.
  EXPECT_FALSE(firstPathClash({{"IN_DIR", ".", A::kRead}, {"IN_DIR/p.jpg", "p.jpg", A::kRead},
                               {"--report", "sub/report", A::kFill}}));
}

}  // namespace

#else
// Keeps the suite present, and reported as skipped, when the header is not available.
TEST(FileIdentity, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
