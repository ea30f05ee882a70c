// No argument of ocumend destroys a file it was not asked to write, and --in-place replaces the
// photo, not its attributes: the program run as a user runs it, and writeFileReplacing itself.
#include <gtest/gtest.h>

#if __has_include("common/file_identity.h") && __has_include("common/image_io.h")
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/image_io.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;
using namespace ocu_tools;
using ocu_test::slurp;

namespace {

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

struct stat statOf(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

bool supportsUserXattrs(const std::string& file) {
  return ::setxattr(file.c_str(), "user.ocumend-test", "1", 1, 0) == 0 &&
         ::removexattr(file.c_str(), "user.ocumend-test") == 0;
}

std::string xattr(const std::string& file, const char* name) {
  char buf[256];
  const ssize_t n = ::getxattr(file.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
}

class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR);
    ASSERT_TRUE(fs::exists(tool_)) << tool_ << " is not built";
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  ocu_test::ProgramRun ocumend(const std::vector<std::string>& args, const std::string& env = "") const {
    std::vector<std::string> all{"--debug-level", "7"};
    all.insert(all.end(), args.begin(), args.end());
    return ocu_test::runProgram(dir_, tool_, all, env);
  }
  // A portrait with red pupils, `name` and its landmarks `json`, in the work directory.
  std::string photo(const std::string& name, const std::string& json, const std::string& size = "640x480") const {
    const auto r = ocu_test::runProgram(dir_, sample_, {name, json, "--size", size, "--faces", "2", "--pupil", "red"});
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(path(name));
  }
  // The names in a directory of the work directory that start with a dot: temporary files.
  std::vector<std::string> hidden(const std::string& sub = "") const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sub.empty() ? dir_ : path(sub)))
      if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
    return out;
  }

  std::string dir_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
  std::string sample_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend-sample";
};

// ---------------------------------------------------------------- outputs over other paths

// Row 1: every path written is compared with every path read and every other path written.
TEST_F(OutputSafety, AnOutputNamingAFileTheRunReadsOrWritesIsRefusedBeforeAnythingIsRead) {
  const std::string jpeg = photo("p.jpg", "p.json");
  spit(path("lm.png"), slurp(path("p.json")));
  spit(path("model.dat"), "not a model");
  fs::create_directories(path("sub"));
  fs::create_directories(path("r"));
  fs::create_symlink("p.jpg", path("link.jpg"));
  const std::string config = std::string(OCU_SOURCE_DIR) + "/config/default.json";
  spit(path("cfg.json"), slurp(config));
  // --eye instead of -l where the found landmarks are written: no face finder needed.
  const std::string eye = "--eye=100,100";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{eye, "--landmarks-out", "p.jpg", "p.jpg", "out.jpg"}, "--landmarks-out would overwrite INPUT: both name p.jpg"},
      {{"-l", "p.json", "--compare", "p.jpg", "p.jpg", "out.jpg"}, "--compare would overwrite INPUT: both name p.jpg"},
      {{"-l", "p.json", "--compare", "out.jpg", "p.jpg", "out.jpg"}, "OUTPUT and --compare would write the same file: out.jpg"},
      {{eye, "--landmarks-out", "out.jpg", "p.jpg", "out.jpg"}, "OUTPUT and --landmarks-out would write the same file: out.jpg"},
      {{eye, "--landmarks-out", "c.png", "--compare", "./c.png", "p.jpg", "out.jpg"},
       "--landmarks-out 'c.png' and --compare './c.png' would write the same file"},
      {{"-l", "p.json", "--compare", "sub/../p.jpg", "p.jpg", "out.jpg"},
       "--compare 'sub/../p.jpg' would overwrite INPUT 'p.jpg' (the same file)"},
      {{"-l", "p.json", "--compare", "link.jpg", "p.jpg", "out.jpg"},
       "--compare 'link.jpg' would overwrite INPUT 'p.jpg' (the same file)"},
      {{"-l", "p.json", "link.jpg", "p.jpg"}, "OUTPUT is INPUT; give --in-place to replace the photo"},
      {{"-l", "lm.png", "p.jpg", "lm.png"}, "OUTPUT would overwrite -l: both name lm.png"},
      {{eye, "-c", "cfg.json", "--landmarks-out", "cfg.json", "p.jpg", "out.jpg"},
       "--landmarks-out would overwrite -c: both name cfg.json"},
      {{eye, "--landmarks-out", config, "p.jpg", "out.jpg"},
       "--landmarks-out would overwrite the default configuration"},
      {{eye, "--face-model", "model.dat", "--landmarks-out", "model.dat", "p.jpg", "out.jpg"},
       "--landmarks-out would overwrite --face-model: both name model.dat"},
      {{"-l", "p.json", "--in-place", "--compare", "p.jpg", "p.jpg"}, "--compare would overwrite INPUT: both name p.jpg"},
      {{"-l", "p.json", "--report", "r", "p.jpg", "r/out.jpg"},
       "OUTPUT 'r/out.jpg' is inside --report 'r', which --report fills with files of its own"},
      {{"-l", "p.json", "--dump-dir", ".", "p.jpg", "out.jpg"}, "INPUT 'p.jpg' is inside --dump-dir '.'"},
      {{"-l", "p.json", "--dump-dir", "d.png", "--compare", "d.png", "p.jpg", "out.jpg"},
       "--compare and --dump-dir name the same path: d.png; --dump-dir needs a directory of its own"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE("ocumend " + joined);
    const auto r = ocumend(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'ocumend --help'"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(path("p.jpg")) == jpeg);
    EXPECT_EQ(slurp(path("lm.png")), slurp(path("p.json")));
    EXPECT_EQ(slurp(path("cfg.json")), slurp(config));
    EXPECT_EQ(slurp(path("model.dat")), "not a model");
    for (const char* made : {"out.jpg", "c.png", "d.png", "r/out.jpg"}) EXPECT_FALSE(fs::exists(path(made))) << made;
    EXPECT_TRUE(hidden().empty());
  }
  // Reading one file twice is no clash; the same options with files of their own run.
  const auto ok = ocumend({"-l", "p.json", "--compare", "c.png", "p.jpg", "out.jpg"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(slurp(path("p.jpg")) == jpeg);
}

// Row 13: a report or dump directory that is OUT_DIR (or IN_DIR) would take the outputs' names.
TEST_F(OutputSafety, BatchRefusesAReportOrDumpDirectoryThatMeetsItsPhotos) {
  fs::create_directories(path("in"));
  const std::string jpeg = photo("in/a.jpg", "in/a.landmarks.json");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--batch", "in", "out", "--report", "out"}, "OUT_DIR and --report name the same path: out; --report needs a directory of its own"},
      {{"--batch", "in", "out", "--dump-dir", "out/"}, "OUT_DIR 'out' and --dump-dir 'out/' name the same path"},
      {{"--batch", "in", "out", "--report", "in"}, "IN_DIR and --report name the same path: in"},
      {{"--batch", "in", "out", "--report", "out/a.jpg"}, "--report and OUT_DIR/a.jpg name the same path: out/a.jpg"},
      {{"--batch", "in", "out", "--report", "."}, "IN_DIR 'in' is inside --report '.'"},
      {{"--batch", "in", "in/."}, "OUT_DIR must differ from IN_DIR (outputs keep the input names)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE("ocumend " + joined);
    const auto r = ocumend(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out"))) << "nothing is made before the paths are checked";
    EXPECT_TRUE(slurp(path("in/a.jpg")) == jpeg);
  }
  // An output of OUT_DIR that is a link to its own input.
  fs::create_directories(path("linked"));
  fs::create_symlink("../in/a.jpg", path("linked/a.jpg"));
  const auto linked = ocumend({"--batch", "in", "linked"});
  EXPECT_EQ(linked.status, 2) << linked.err;
  EXPECT_NE(linked.err.find("OUT_DIR/a.jpg 'linked/a.jpg' would overwrite IN_DIR/a.jpg 'in/a.jpg' (the same file)"),
            std::string::npos) << linked.err;
  EXPECT_TRUE(slurp(path("in/a.jpg")) == jpeg);
  // A report beside the photos or among the outputs meets no name: the photos are written.
  for (const std::string report : {"in/report", "out/report"}) {
    SCOPED_TRACE(report);
    fs::remove_all(path("out"));
    const auto r = ocumend({"--batch", "in", "out", "--report", report});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(path("out/a.jpg")));
    EXPECT_TRUE(fs::is_regular_file(path(report + "/index.html")));
    EXPECT_TRUE(slurp(path("in/a.jpg")) == jpeg);
  }
}

// Row 14: devices, FIFOs, directories and streams are no file outputs; a device (or the link to
// a stream) stays what it is.
TEST_F(OutputSafety, DevicesFifosDirectoriesAndStreamsAreRefusedAsOutputs) {
  const std::string jpeg = photo("p.jpg", "p.json");
  ASSERT_EQ(::mkfifo(path("fifo.nv21").c_str(), 0600), 0);
  fs::create_directories(path("dir.jpg"));
  const bool stdoutLink = fs::is_symlink("/dev/stdout");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-l", "p.json", "--format", "nv21", "p.jpg", "/dev/null"}, "OUTPUT '/dev/null' is a character device, not a file that can be replaced"},
      {{"-l", "p.json", "--format", "nv21", "p.jpg", "/dev/stdout"}, "OUTPUT '/dev/stdout' is an open file of a process (a standard stream)"},
      {{"-l", "p.json", "p.jpg", "fifo.nv21"}, "OUTPUT 'fifo.nv21' is a FIFO"},
      {{"-l", "p.json", "p.jpg", "dir.jpg"}, "OUTPUT 'dir.jpg' is a directory"},
      {{"-l", "p.json", "--format", "nv21", "--compare", "/dev/null", "p.jpg", "out.nv21"}, "--compare '/dev/null' is a character device"},
      {{"--eye=100,100", "--landmarks-out", "/dev/stdout", "p.jpg", "out.jpg"}, "--landmarks-out '/dev/stdout' is an open file of a process"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE("ocumend " + joined);
    if (!stdoutLink && joined.find("/dev/stdout") != std::string::npos) continue;
    const auto r = ocumend(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(path("p.jpg")) == jpeg);
    EXPECT_FALSE(fs::exists(path("out.jpg")));
    EXPECT_FALSE(fs::exists(path("out.nv21")));
    // What a regression would have broken is put back, so that the machine stays usable.
    struct stat st;
    const bool nullOk = ::lstat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode);
    EXPECT_TRUE(nullOk) << "/dev/null is no longer a character device";
    if (!nullOk && ::geteuid() == 0) {
      ::unlink("/dev/null");
      ::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
      ::chmod("/dev/null", 0666);
    }
    if (stdoutLink) {
      EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "/dev/stdout is no longer a link";
      if (!fs::is_symlink("/dev/stdout") && ::geteuid() == 0) {
        ::unlink("/dev/stdout");
        ::symlink("/proc/self/fd/1", "/dev/stdout");
      }
    }
    EXPECT_TRUE(hidden().empty());
  }
  EXPECT_TRUE(S_ISFIFO(statOf(path("fifo.nv21")).st_mode));
  EXPECT_TRUE(fs::is_directory(path("dir.jpg")));
}

// ---------------------------------------------------------------- --in-place

// Row 2, the part any user can check: the mode and the extended attributes stay.
TEST_F(OutputSafety, InPlaceKeepsTheModeAndExtendedAttributes) {
  const std::string jpeg = photo("p.jpg", "p.json");
  ASSERT_EQ(ocumend({"-l", "p.json", "p.jpg", "treated.jpg"}).status, 0);
  const bool xattrs = supportsUserXattrs(path("p.jpg"));
  if (xattrs) {
    ASSERT_EQ(::setxattr(path("p.jpg").c_str(), "user.comment", "grandma", 7, 0), 0);
  }
  ASSERT_EQ(::chmod(path("p.jpg").c_str(), 0640), 0);
  const auto r = ocumend({"-l", "p.json", "--in-place", "p.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(slurp(path("p.jpg")) == slurp(path("treated.jpg")));
  EXPECT_EQ(statOf(path("p.jpg")).st_mode & 07777, 0640u);
  if (xattrs) {
    EXPECT_EQ(xattr(path("p.jpg"), "user.comment"), "grandma");
  }
  EXPECT_TRUE(hidden().empty());
  if (!xattrs) GTEST_SKIP() << "the work directory's file system takes no user extended attributes; the mode was checked";
}

// Row 2: a private photo of another user stays private and theirs.
TEST_F(OutputSafety, InPlaceKeepsAnotherUsersOwnershipAndPrivateMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  photo("p.jpg", "p.json");
  ASSERT_EQ(ocumend({"-l", "p.json", "p.jpg", "treated.jpg"}).status, 0);
  ASSERT_EQ(::chown(path("p.jpg").c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(path("p.jpg").c_str(), 0600), 0);
  const auto r = ocumend({"-l", "p.json", "--in-place", "p.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const struct stat st = statOf(path("p.jpg"));
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(slurp(path("p.jpg")) == slurp(path("treated.jpg")));
  // An OUTPUT that exists is replaced the same way: its owner and mode stay.
  spit(path("old.jpg"), "old");
  ASSERT_EQ(::chown(path("old.jpg").c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(path("old.jpg").c_str(), 0604), 0);
  ASSERT_EQ(ocumend({"-l", "p.json", "treated.jpg", "old.jpg"}).status, 0);
  const struct stat old = statOf(path("old.jpg"));
  EXPECT_EQ(old.st_uid, 12345u);
  EXPECT_EQ(old.st_mode & 07777, 0604u);
  EXPECT_NE(slurp(path("old.jpg")), "old");
  EXPECT_TRUE(hidden().empty());
}

// Row 2, hard links: the other names would keep the untreated photo; refused, nothing changed.
TEST_F(OutputSafety, InPlaceRefusesAPhotoWithSeveralHardLinks) {
  const std::string jpeg = photo("p.jpg", "p.json");
  fs::create_hard_link(path("p.jpg"), path("also.jpg"));
  const auto r = ocumend({"-l", "p.json", "--in-place", "p.jpg"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("INPUT p.jpg has 2 hard links: --in-place would treat it under this name only"),
            std::string::npos) << r.err;
  EXPECT_TRUE(slurp(path("p.jpg")) == jpeg);
  EXPECT_EQ(statOf(path("p.jpg")).st_ino, statOf(path("also.jpg")).st_ino);
  EXPECT_TRUE(hidden().empty());
}

// Row 3: a link is followed; the file behind it is treated and the link stays a link.
TEST_F(OutputSafety, InPlaceThroughASymlinkTreatsTheFileBehindIt) {
  fs::create_directories(path("photos"));
  const std::string jpeg = photo("photos/real.jpg", "p.json");
  ASSERT_EQ(ocumend({"-l", "p.json", "photos/real.jpg", "treated.jpg"}).status, 0);
  fs::create_symlink("photos/real.jpg", path("link.jpg"));
  const auto r = ocumend({"-l", "p.json", "--in-place", "link.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(path("link.jpg")));
  EXPECT_EQ(fs::read_symlink(path("link.jpg")), "photos/real.jpg");
  EXPECT_TRUE(slurp(path("photos/real.jpg")) == slurp(path("treated.jpg")));
  EXPECT_FALSE(slurp(path("photos/real.jpg")) == jpeg);
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(hidden("photos").empty());
}

TEST_F(OutputSafety, KeepTimeGivesTheOutputThePhotosTimes) {
  photo("p.jpg", "p.json");
  const struct timespec times[2] = {{1000000000, 0}, {981173106, 500}};  // atime, mtime
  ASSERT_EQ(::utimensat(AT_FDCWD, path("p.jpg").c_str(), times, 0), 0);
  ASSERT_EQ(ocumend({"-l", "p.json", "--keep-time", "p.jpg", "out.jpg"}).status, 0);
  // Reading the photo may have moved its access time (relatime).
  ASSERT_EQ(::utimensat(AT_FDCWD, path("p.jpg").c_str(), times, 0), 0);
  const auto r = ocumend({"-l", "p.json", "--keep-time", "--in-place", "p.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"p.jpg", "out.jpg"}) {
    SCOPED_TRACE(f);
    const struct stat st = statOf(path(f));
    EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  }
  // Without it the output is as new as its writing.
  ASSERT_EQ(ocumend({"-l", "p.json", "out.jpg", "now.jpg"}).status, 0);
  EXPECT_GT(statOf(path("now.jpg")).st_mtim.tv_sec, 981173106 + 1000000);
  const auto help = ocumend({"--help"});
  EXPECT_NE(help.out.find("--keep-time"), std::string::npos);
}

// Row 4: a signal while the new version is being written leaves the photo and no temporary
// file. The hold shim stops the tool when its temporary file is complete, before it is synced
// and renamed into place.
TEST_F(OutputSafety, ASignalDuringTheWriteRemovesTheTemporaryFile) {
  const std::string jpeg = photo("p.jpg", "p.json", "2400x1600");
  ASSERT_EQ(ocumend({"-l", "p.json", "p.jpg", "treated.jpg", "--compare", "treated-compare.png"}).status, 0);
  const std::string treated = slurp(path("treated.jpg"));
  const std::string shim = std::string(OCU_BINARY_DIR) + "/lib/libocumend_hold_shim.so";
  struct Case {
    int signal;
    std::string held;   // the output whose write is interrupted
    std::string expect;  // its temporary file's contents then
    std::vector<std::string> args;
  } cases[] = {
      {SIGTERM, "p.jpg", treated, {"-l", "p.json", "--in-place", "p.jpg"}},
      {SIGINT, "p.jpg", treated, {"-l", "p.json", "--in-place", "p.jpg"}},
      {SIGTERM, "c.png", slurp(path("treated-compare.png")), {"-l", "p.json", "--compare", "c.png", "--in-place", "p.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " during the write of " + c.held);
    const std::string mark = path("held.txt");
    fs::remove(mark);
    std::vector<std::string> args{tool_, "--debug-level", "7"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The test's own dispositions are not the tool's: a background run ignores SIGINT.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int out = ::open("child.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::setenv("LD_PRELOAD", shim.c_str(), 1);
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      ::setenv("OCU_HOLD_MARK", mark.c_str(), 1);
      ::setenv("OCU_HOLD_TARGET", c.held.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    while (!fs::exists(mark) && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(mark)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      FAIL() << "the tool never held in the write of " << c.held << ": " << slurp(path("child.txt"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the mark is written
    const std::string temporary = slurp(mark);
    EXPECT_NE(temporary.find("/." + c.held + "."), std::string::npos) << temporary;
    const std::vector<std::string> during = hidden();
    EXPECT_EQ(during.size(), 1u);
    // The temporary file holds the whole new version.
    EXPECT_TRUE(!temporary.empty() && slurp(temporary) == c.expect);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    // The tool ends by the signal, as without its handler: a shell reports 128 + the signal,
    // 143 for SIGTERM and 130 for SIGINT.
    EXPECT_TRUE(WIFSIGNALED(raw)) << slurp(path("child.txt"));
    if (WIFSIGNALED(raw)) {
      EXPECT_EQ(WTERMSIG(raw), c.signal);
    }
    EXPECT_TRUE(hidden().empty()) << "left behind: " << (hidden().empty() ? "" : hidden()[0]);
    EXPECT_TRUE(slurp(path("p.jpg")) == jpeg) << "the photo is intact";
    EXPECT_FALSE(fs::exists(path("c.png")));
  }
  // Run through a shell, as a user does: the shell's status is 128 + the signal.
  fs::remove(path("held.txt"));
  const std::string cmd = "cd " + ocu_test::quote(dir_) + " && (LD_PRELOAD=" + ocu_test::quote(shim) +
                          " ASAN_OPTIONS=verify_asan_link_order=0 OCU_HOLD_MARK=held.txt OCU_HOLD_TARGET=p.jpg " +
                          ocu_test::quote(tool_) +
                          " --debug-level 7 -l p.json --in-place p.jpg >/dev/null 2>&1 & pid=$!; "
                          "n=0; while [ ! -f held.txt ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
                          "kill -TERM $pid; wait $pid; "
                          "echo $? > status.txt) 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(path("status.txt")), "143\n");
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(slurp(path("p.jpg")) == jpeg);
}

// ---------------------------------------------------------------- writeFileReplacing itself

TEST_F(OutputSafety, WriteFileReplacingKeepsAReplacedFilesModeAndGivesANewOneTheUmasks) {
  const std::string file = path("f.txt");
  std::string error;
  const uint8_t text[] = {'n', 'e', 'w'};
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(writeFileReplacing(file, text, 3, error)) << error;
  EXPECT_EQ(statOf(file).st_mode & 07777, 0644u);
  ASSERT_EQ(::chmod(file.c_str(), 0751), 0);
  ASSERT_TRUE(writeFileReplacing(file, text, 2, error)) << error;
  EXPECT_EQ(statOf(file).st_mode & 07777, 0751u);
  EXPECT_EQ(slurp(file), "ne");
  ::umask(mask);
  // Through a link: the file behind it.
  fs::create_directories(path("sub"));
  fs::create_symlink("../f.txt", path("sub/link.txt"));
  ASSERT_TRUE(writeFileReplacing(path("sub/link.txt"), text, 3, error)) << error;
  EXPECT_TRUE(fs::is_symlink(path("sub/link.txt")));
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(statOf(file).st_mode & 07777, 0751u);
  // No file that is not a file is replaced.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(writeFileReplacing(path("fifo"), text, 3, error));
  EXPECT_NE(error.find("is a FIFO, not a file that can be replaced"), std::string::npos) << error;
  EXPECT_FALSE(writeFileReplacing(path("sub"), text, 3, error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
  EXPECT_TRUE(S_ISFIFO(statOf(path("fifo")).st_mode));
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(hidden("sub").empty());
}

}  // namespace

#else
TEST(OutputSafety, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
