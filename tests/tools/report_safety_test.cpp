// What ocumend leaves behind when its dumps or report cannot be written completely (a full file
// system, made by a preloaded fixture), and when a dump or report folder already holds files.
#include <gtest/gtest.h>

#if __has_include("report/dump_files.h")
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "report/dump_files.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // path inside a folder -> bytes

// Every regular file under dir, by its path relative to dir.
Files filesUnder(const std::string& dir) {
  Files files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ocu_test::slurp(e.path().string());
  return files;
}

std::vector<std::string> namesOf(const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// The file an error line of the tool names: "ocumend: PATH: ...".
std::string namedFile(const std::string& err) {
  const std::string head = "ocumend: ";
  const size_t at = err.find(head);
  if (at == std::string::npos) return std::string();
  const size_t end = err.find(": ", at + head.size());
  return end == std::string::npos ? std::string() : err.substr(at + head.size(), end - at - head.size());
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR);
    ASSERT_TRUE(fs::exists(tool_)) << tool_ << " is not built";
    ASSERT_TRUE(fs::exists(shim_)) << shim_ << " is not built";
    // Two different photos: their dumps have different names.
    ASSERT_EQ(run(sample_, {"s.png", "s.json"}).status, 0);
    ASSERT_EQ(run(sample_, {"t.png", "t.json", "--size", "800x600", "--seed", "3"}).status, 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  ocu_test::ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                           const std::string& env = "") const {
    return ocu_test::runProgram(dir_, program, args, env);
  }
  ocu_test::ProgramRun ocumend(const std::vector<std::string>& args, const std::string& env = "") const {
    return run(tool_, args, env);
  }

  // The environment that leaves `bytes` of room in the work directory's folder "full" (made
  // anew); the sanitizer runtime then no longer comes first, which is harmless here.
  std::string fullDisk(uint64_t bytes) const {
    fs::remove_all(path("full"));
    fs::create_directories(path("full"));
    return "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + ocu_test::quote(shim_) +
           " OCU_FULL_DIR=" + ocu_test::quote(fs::canonical(path("full")).string()) +
           " OCU_FULL_BYTES=" + std::to_string(bytes);
  }

  std::string dir_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
  std::string sample_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend-sample";
  std::string shim_ = std::string(OCU_BINARY_DIR) + "/lib/libocumend_full_disk_shim.so";
};

// ---------------------------------------------------------------- a full file system

// Room for none, some or all of the dumps (19 files, 1.44 MB of the 640x480 photo): a dump the
// library could not write completely fails the run and is named, and what stays is whole.
TEST_F(SafetyTest, DumpsOnAFullFileSystemAreNamedAndNoneStaysCut) {
  const ocu_test::ProgramRun ref = ocumend({"-l", "s.json", "--dump-dir", "ref", "s.png", "o.png"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const Files whole = filesUnder(path("ref"));
  ASSERT_EQ(whole.size(), 19u);
  uint64_t total = 0;
  for (const auto& [name, bytes] : whole) total += bytes.size();
  for (const uint64_t room : {uint64_t{0}, uint64_t{3000}, uint64_t{470000}, uint64_t{1000000},
                              total - 1, total}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(total) + " bytes");
    const ocu_test::ProgramRun r =
        ocumend({"-l", "s.json", "--dump-dir", "full/d", "s.png", "o.png"}, fullDisk(room));
    const Files left = filesUnder(path("full/d"));
    // Every file that stays is the whole dump.
    for (const auto& [name, bytes] : left) {
      ASSERT_TRUE(whole.count(name)) << name;
      EXPECT_TRUE(bytes == whole.at(name)) << name << " is cut: " << bytes.size() << " of "
                                           << whole.at(name).size() << " bytes";
    }
    if (room == total) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(left.size(), whole.size());
      EXPECT_NE(r.out.find("19 dumps written to full/d\n"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_LT(left.size(), whole.size());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("dumps written"), std::string::npos) << r.out;
    const std::string named = namedFile(r.err);
    EXPECT_EQ(fs::path(named).parent_path(), "full/d") << r.err;
    EXPECT_TRUE(whole.count(fs::path(named).filename().string())) << r.err;
    EXPECT_FALSE(fs::exists(path(named))) << "the cut dump " << named << " is still there";
    EXPECT_NE(r.err.find("dump cut short"), std::string::npos) << r.err;
  }
}

// A dump the library cannot even open (a directory is in its place) leaves no file to measure:
// the library's log tells of it.
TEST_F(SafetyTest, ADumpThatCouldNotBeCreatedIsToldByTheLibrarysLog) {
  ASSERT_EQ(ocumend({"-l", "s.json", "--dump-dir", "ref", "s.png", "o.png"}).status, 0);
  const std::vector<std::string> names = namesOf(filesUnder(path("ref")));
  const auto raw = std::find_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind("inputImg_", 0) == 0; });
  const auto bmp = std::find_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind("maskPupilLeft_", 0) == 0; });
  ASSERT_TRUE(raw != names.end() && bmp != names.end());
  fs::create_directories(path("d/" + *raw));
  fs::create_directories(path("d/" + *bmp));
  const ocu_test::ProgramRun r = ocumend({"-l", "s.json", "--dump-dir", "d", "s.png", "o.png"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ocumend: d: the library's log reports 2 failed dump writes"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("dumps written"), std::string::npos) << r.out;
}

// The same for a report: the library's dumps inside it and the tool's own pages and pictures.
TEST_F(SafetyTest, AReportOnAFullFileSystemNamesTheFileAndLeavesNoneCut) {
  const ocu_test::ProgramRun ref = ocumend({"-l", "s.json", "--report", "ref", "s.png", "o.png"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const Files whole = filesUnder(path("ref"));
  // Room for: nothing, part of the dumps, the dumps and the log but not all the pictures.
  for (const uint64_t room : {uint64_t{0}, uint64_t{600000}, uint64_t{1500000}}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    const ocu_test::ProgramRun r =
        ocumend({"-l", "s.json", "--report", "full/r", "s.png", "o.png"}, fullDisk(room));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("report written"), std::string::npos) << r.out;
    const std::string named = namedFile(r.err);
    EXPECT_EQ(named.rfind("full/r/", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(path(named))) << "the cut file " << named << " is still there";
    for (const auto& [name, bytes] : filesUnder(path("full/r"))) {
      ASSERT_TRUE(whole.count(name)) << name << " is no file of the report (a temporary file?)";
      // Pages and the log hold the run's times; the rest is the same bytes in every run.
      if (endsWith(name, ".html")) {
        EXPECT_TRUE(endsWith(bytes, "</html>\n")) << name << " is cut";
      } else if (!endsWith(name, ".log")) {
        EXPECT_TRUE(bytes == whole.at(name)) << name << " is cut: " << bytes.size() << " of "
                                             << whole.at(name).size() << " bytes";
      }
    }
  }
}

// ---------------------------------------------------------------- folders already in use

// Two photos of the same name give the same photo folder, and their dumps names that differ
// only in their sizes: the second report must not show the first one's.
TEST_F(SafetyTest, ASecondReportIntoTheSameFolderHoldsOnlyItsOwnFiles) {
  for (const char* d : {"a", "b"}) fs::create_directories(path(d));
  fs::copy_file(path("s.png"), path("a/p.png"));
  fs::copy_file(path("t.png"), path("b/p.png"));
  ASSERT_EQ(ocumend({"-l", "s.json", "--report", "r", "a/p.png", "o.png"}).status, 0);
  ASSERT_EQ(ocumend({"-l", "t.json", "--report", "r", "b/p.png", "o.png"}).status, 0);
  ASSERT_EQ(ocumend({"-l", "t.json", "--report", "fresh", "b/p.png", "o.png"}).status, 0);
  EXPECT_EQ(namesOf(filesUnder(path("r"))), namesOf(filesUnder(path("fresh"))));
  const std::string page = ocu_test::slurp(path("r/p.png/page.html"));
  EXPECT_EQ(page.find("files not placed"), std::string::npos);
  EXPECT_EQ(page.find("diagnosis table missing"), std::string::npos);
  // An existing empty folder is as good as a new one.
  fs::create_directories(path("empty"));
  EXPECT_EQ(ocumend({"-l", "t.json", "--report", "empty", "t.png", "o.png"}).status, 0);
}

TEST_F(SafetyTest, AFolderHoldingOtherFilesIsRefusedAndLeftAsItWas) {
  ASSERT_EQ(ocumend({"-l", "s.json", "--report", "report", "s.png", "o.png"}).status, 0);
  const std::string photo = ocu_test::slurp(path("s.png"));
  struct Case {
    const char* name;
    std::string folder;   // made from the report above when it starts with "report"
    std::string foreign;  // the file put into it, inside the folder
    bool batch;
  } cases[] = {
      {"a user's photo in a folder that is no report", "mine", "holiday.jpg", false},
      {"a user's page, no report marker", "site", "index.html", false},
      {"a photo beside an earlier report", "report1", "holiday.jpg", false},
      {"a note in a photo's folder", "report2", "s.png/notes.txt", false},
      {"a note among the dumps", "report3", "s.png/dumps/notes.txt", false},
      {"a photo beside an earlier report, batch", "report4", "holiday.jpg", true},
  };
  fs::create_directories(path("in"));
  fs::copy_file(path("t.png"), path("in/t.png"));
  fs::copy_file(path("t.json"), path("in/t.landmarks.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder.rfind("report", 0) == 0)
      fs::copy(path("report"), path(c.folder), fs::copy_options::recursive);
    fs::create_directories(fs::path(path(c.folder + "/" + c.foreign)).parent_path());
    std::ofstream(path(c.folder + "/" + c.foreign), std::ios::binary) << photo;
    const Files before = filesUnder(path(c.folder));
    const ocu_test::ProgramRun r =
        c.batch ? ocumend({"--batch", "--report", c.folder, "in", "out"})
                : ocumend({"-l", "t.json", "--report", c.folder, "t.png", "out.png"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("ocumend: " + c.folder + ": holds " + c.foreign), std::string::npos) << r.err;
    EXPECT_TRUE(filesUnder(path(c.folder)) == before) << "the folder was changed";
    EXPECT_FALSE(fs::exists(path(c.batch ? "out" : "out.png"))) << "written before the refusal";
    fs::remove_all(path(c.batch ? "out" : "out.png"));
  }
  // A report into a file is refused the same way.
  const ocu_test::ProgramRun file = ocumend({"-l", "t.json", "--report", "s.json", "t.png", "out.png"});
  EXPECT_EQ(file.status, 2) << file.err;
  EXPECT_NE(file.err.find("ocumend: s.json: not a directory"), std::string::npos) << file.err;
}

// A dump directory is the user's: earlier dumps stay, and are neither counted nor checked as
// this run's.
TEST_F(SafetyTest, DumpsOfEarlierRunsAreNotCountedAsThisRunsOwn) {
  ASSERT_EQ(ocumend({"-l", "s.json", "--dump-dir", "d", "s.png", "o.png"}).status, 0);
  const Files first = filesUnder(path("d"));
  ASSERT_EQ(ocumend({"-l", "t.json", "--dump-dir", "fresh", "t.png", "o.png"}).status, 0);
  const size_t own = filesUnder(path("fresh")).size();
  const ocu_test::ProgramRun r = ocumend({"-l", "t.json", "--dump-dir", "d", "t.png", "o.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ocumend: " + std::to_string(own) + " dumps written to d (" +
                       std::to_string(first.size()) +
                       " dumps of earlier runs there left as they were)\n"),
            std::string::npos)
      << r.out;
  const Files after = filesUnder(path("d"));
  for (const auto& [name, bytes] : first) EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
  // The same photo again writes the same names: all of them this run's.
  const ocu_test::ProgramRun again = ocumend({"-l", "s.json", "--dump-dir", "fresh", "s.png", "o.png"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("ocumend: " + std::to_string(first.size()) + " dumps written to fresh (" +
                           std::to_string(own) + " dumps of earlier runs"),
            std::string::npos)
      << again.out;
}

// ---------------------------------------------------------------- the sizes a dump must have

TEST(DumpSizes, EachKindIsWholeOnlyAtItsOwnSize) {
  const std::string dir = ocu_test::freshWorkDir(OCU_BINARY_DIR);
  // A BMP file as the library writes it: headers, a 1024-byte palette, rows padded to 4 bytes.
  auto bmp = [](int32_t w, int32_t h, uint16_t bits, int32_t statedH) {
    const uint32_t line = (uint32_t(bits) * uint32_t(w) + 31) / 32 * 4;
    const uint32_t off = 14 + 40 + 1024, size = off + line * uint32_t(h);
    std::string b(size, '\0');
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + size_t(i)] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, size, 4);
    put(10, off, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    put(22, uint32_t(statedH), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    return b;
  };
  const std::string grey = bmp(70, 30, 8, 30), rgb = bmp(72, 31, 24, 31);
  struct Case {
    std::string name, bytes;
    bool whole;
  } cases[] = {
      {"maskPupilLeft_70x30_id1.bmp", grey, true},
      {"maskPupilLeft_70x30_id1.bmp", grey.substr(0, grey.size() - 1), false},
      {"maskPupilLeft_70x30_id1.bmp", grey.substr(0, 40), false},
      {"maskPupilLeft_70x30_id1.bmp", "", false},
      {"maskPupilLeft_70x31_id1.bmp", grey, false},  // the header is not of the named size
      {"maskPupilLeft_70x30_id1.bmp", grey + "x", false},
      {"sampleRGBRight_72x31_id2.bmp", rgb, true},
      {"sampleRGBRight_72x31_id2.bmp", bmp(72, 31, 24, 30), false},  // header disagrees with itself
      {"maskDepth_70x30_id3.GrayU16", grey, true},  // a BMP file under its format's name
      {"maskDepth_70x30_id3.GrayU16", grey.substr(0, 500), false},
      {"other_70x30_id4.YUV", "", false},
      {"other_70x30_id4.YUV", "x", true},  // no size to hold it to
      // W*H luma bytes and H/2 rows of W chroma bytes; an odd height of an unpadded frame gives
      // W*H*3/2 rounded down.
      {"sampleYUVLeft_70x30_id5.NV21", std::string(3150, 'y'), true},
      {"sampleYUVLeft_70x31_id5.NV21", std::string(70 * 31 + 70 * 15, 'y'), true},
      {"sampleYUVLeft_72x31_id5.NV12", std::string(72 * 31 * 3 / 2, 'y'), true},
      {"sampleYUVLeft_70x30_id5.NV21", std::string(3149, 'y'), false},
      {"sampleYUVLeft_70x30_id5.NV21", std::string(3151, 'y'), false},
      {"inputImg_640x480_id6.NV21", std::string(77824, 'y'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", " + std::to_string(c.bytes.size()) + " bytes");
    const std::string file = dir + "/" + c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    std::string why;
    EXPECT_EQ(ocu_report::dumpIsWhole(file, c.name, c.bytes.size(), why), c.whole);
    EXPECT_EQ(why.empty(), c.whole) << why;
  }
}

}  // namespace

#else
TEST(SafetyTest, NeedsTheTools) { GTEST_SKIP() << "the host tools are not built"; }
#endif
