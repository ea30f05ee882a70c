// Program order, failure propagation, stages and the input/output/marks dumps of the engine,
// driven by test processors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/ocumend_engine.h"
#include "support/files.h"
#include "support/frame.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using ocu_test::Frame;
using ocu_test::readFile;

// An NV21 photograph with its own pixels, luma and chroma rows of different strides; both planes
// hold a pattern that never reaches 255.
Frame photo(int w, int h, int lumaStride, int chromaStride) {
  Frame f = Frame::nv(kOIFormatNV21, w, h, lumaStride, chromaStride,
                      ocu_test::PlaneEnd::kWholeStride);
  const size_t lumaBytes = f.planes[0].size();
  // The chroma counter starts where the luma counter stopped, so the two planes form one running
  // pattern with values 16 to 215. With a luma plane of 72 * 48 = 3456 bytes, the first chroma
  // byte is 16 + 3456 % 200 = 72. Because 255 does not occur, a 255 found later must have been
  // written by a processor or the mark painter.
  f.fillBy([lumaBytes](int plane, size_t i) {
    return static_cast<uint8_t>(16 + (i + (plane == 1 ? lumaBytes : 0)) % 200);
  });
  return f;
}

// Lays a face out from its corner: both contours run along row y0, the right one 20 pixels further
// on, and the pupils run along row y0 + 3 from x0 + 4 and x0 + 24. Each coordinate gets a score
// and there are 12 region scores; the engine checks these counts, and tests break them on purpose
// to make it refuse a face.
BinocularMarked makeFace(int32_t index, int32_t x0, int32_t y0) {
  BinocularMarked face;
  face.index = index;
  face.scoresOfRegion.assign(12, 0.9f);
  for (int k = 0; k < ContourId::CONTOUR_ID_COUNT; ++k) {
    face.left.contour.coords.push_back({x0 + k, y0});
    face.right.contour.coords.push_back({x0 + 20 + k, y0});
    face.left.contour.scores.push_back(0.9f);
    face.right.contour.scores.push_back(0.9f);
  }
  for (int k = 0; k < PupilId::PUPIL_ID_COUNT; ++k) {
    face.left.pupil.coords.push_back({x0 + 4 + k, y0 + 3});
    face.right.pupil.coords.push_back({x0 + 24 + k, y0 + 3});
    face.left.pupil.scores.push_back(0.9f);
    face.right.pupil.scores.push_back(0.9f);
  }
  return face;
}

// Joins the four point lists of a face. A point that occurs twice does no harm, since the caller
// only sets the pixel under it to 255.
std::vector<Coord> allPoints(const BinocularMarked& f) {
  std::vector<Coord> pts;
  for (const Coords* c : {&f.left.contour.coords, &f.right.contour.coords, &f.left.pupil.coords,
                          &f.right.pupil.coords})
    pts.insert(pts.end(), c->begin(), c->end());
  return pts;
}

// Records every call as "name:oo" and its own destruction as "~name"; fails on one face.
class ProbeProcessor : public Processor {
 public:
  // The event list is borrowed and must outlive the processor, whose destructor still writes to
  // it. The default failOnFace of -1 matches no face here, as the tests number theirs from 0.
  ProbeProcessor(const std::string& n, std::vector<std::string>* events, int failOnFace = -1,
                 int failCode = ODKResultSuccess)
      : Processor(n), events(events), failOnFace(failOnFace), failCode(failCode) {}
  ~ProbeProcessor() override { events->push_back("~" + name); }
  int process(ProcessorContext& context) override {
    // The call is recorded before the failure check, so a failing call shows up in the events too,
    // as "B:1" does in the failure test.
    events->push_back(name + ":" + std::to_string(context.binocular.index));
    if (context.binocular.index == failOnFace) return failCode;
    return ODKResultSuccess;
  }

 private:
  std::vector<std::string>* events;
  int failOnFace;
  int failCode;
};

// Writes one luma byte of the destination, as a treater would.
class MarkDestination : public Processor {
 public:
  MarkDestination() : Processor("MarkDestination") {}
  int process(ProcessorContext& context) override {
    // The fixture's pattern puts 16 in this byte, so 255 proves that the processor wrote to the
    // destination. Running once per face only repeats the same write.
    context.pDstImg->data[0][0] = 255;
    return ODKResultSuccess;
  }
};

ProcessorFactory probe(const std::string& n, std::vector<std::string>* events, int failOnFace = -1,
                       int failCode = ODKResultSuccess) {
  // Captures by value, so the factory owns its copy of the name and can be called after probe()
  // has returned; only the event list is shared, through its pointer.
  return [=](const AlgoHandle&) {
    return std::unique_ptr<Processor>(new ProbeProcessor(n, events, failOnFace, failCode));
  };
}

class EngineTest : public ::testing::Test {
 protected:
  // Source and destination start with equal pixels. Their strides, 72 and 80, exceed the width of
  // 64, so a dump that kept the row padding would not match the packed planes the tests compare
  // with. The handle points into src and dst, which are members and so live through the whole
  // test.
  EngineTest() : src(photo(64, 48, 72, 80)), dst(photo(64, 48, 72, 80)) {
    dumpDir = tmp.path();
    handle.deRedEnable = true;
    handle.deRedMethod = "rough";
    handle.pSrcImg = &src.img;
    handle.pDstImg = &dst.img;
    handle.dumpControl.path = dumpDir.string();
    handle.drawControl.radius = 0;
    // The colour is used as a luma value: 0x0000FF is 255, the top of the byte range, and 256
    // already draws nothing. Radius 0 marks just the landmark's own pixel.
    handle.drawControl.color = 0x0000FF;
  }

  void enableAllDumps() {
    handle.dumpControl.enable = true;
    handle.dumpControl.dumpInput = true;
    handle.dumpControl.dumpOutput = true;
    handle.drawControl.enable = true;
  }
  // The engine is local, so its processors are gone when this returns and the callers can expect
  // the "~name" events. A program that cannot be made is reported without starting.
  int run(const ProcessorFactoryList& factories) {
    OcumendEngine engine(&handle);
    int retMakeProgram = engine.makeProgram(factories);
    if (retMakeProgram != ODKResultSuccess) return retMakeProgram;
    return engine.start();
  }
  // File names in the dump directory that start with `name`.
  std::vector<fs::path> dumped(const std::string& name) const {
    // The underscore is part of the match, so a name does not also pick up files whose longer name
    // merely begins with it.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dumpDir))
      if (e.path().filename().string().rfind(name + "_", 0) == 0) out.push_back(e.path());
    return out;
  }

  Frame src, dst;
  AlgoHandle handle;
  ocu_test::UniqueTempDir tmp{"engine_" + ocu_test::currentTestName()};
  fs::path dumpDir;
};

}  // namespace

TEST_F(EngineTest, RunsEveryProcessorOnEveryFaceInProgramOrderThroughAllStages) {
  std::vector<std::string> events;
  handle.oosMarked = {makeFace(0, 2, 2), makeFace(1, 2, 20), makeFace(2, 2, 30)};
  ocu_test::LogCapture cap;
  {
    // The inner scope ends the engine before the checks, so the destruction events are already in
    // the list.
    OcumendEngine engine(&handle);
    ASSERT_EQ(engine.makeProgram({probe("A", &events), probe("B", &events), probe("C", &events)}),
              ODKResultSuccess);
    EXPECT_EQ(engine.programSize(), 3u);
    EXPECT_EQ(engine.start(), ODKResultSuccess);
  }
  // The outer loop is over faces: a face passes through A, B and C before the next one begins. The
  // processors are then destroyed in program order.
  const std::vector<std::string> expected = {"A:0", "B:0", "C:0", "A:1", "B:1", "C:1",
                                             "A:2", "B:2", "C:2", "~A", "~B", "~C"};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(cap.contains("[debug] oosMarked.size = 3"));
  EXPECT_TRUE(cap.contains("[debug] processors.size = 3"));
  // The start's scope walks its five stages in order.
  std::vector<std::string> stages;
  for (const std::string& t : cap.texts()) {
    const size_t at = t.find("time of ");
    if (at == std::string::npos) continue;
    // Skips the 8 characters of "time of " and reads up to the next space, which leaves the bare
    // stage name, such as "ctx".
    const size_t begin = at + 8;
    stages.push_back(t.substr(begin, t.find(' ', begin) - begin));
  }
  // The first entry comes from makeProgram itself, ahead of the five stages of start. The dump and
  // mark stages are timed even though this test does not call enableAllDumps.
  const std::vector<std::string> expectedStages = {"makeProgram", "ctx", "dumpInput", "serial",
                                                   "dumpOutput", "drawMarks"};
  EXPECT_EQ(stages, expectedStages);
}

TEST_F(EngineTest, ProcessorFailureStopsTheCallAndNamesProcessorAndFace) {
  enableAllDumps();
  std::vector<std::string> events;
  handle.oosMarked = {makeFace(0, 2, 2), makeFace(1, 2, 20), makeFace(2, 2, 30)};
  ocu_test::LogCapture cap;
  // B fails on face 1, so C does not see that face, face 2 is not begun, and B's own code comes
  // back unchanged.
  EXPECT_EQ(run({probe("A", &events), probe("B", &events, 1, ODKResultNoMemory),
                 probe("C", &events)}),
            ODKResultNoMemory);
  const std::vector<std::string> expected = {"A:0", "B:0", "C:0", "A:1", "B:1", "~A", "~B", "~C"};
  EXPECT_EQ(events, expected);
  bool found = false;
  for (const auto& r : cap.records())
    if (r.text.rfind("[error] processor[B,oo:1] failed! (", 0) == 0 && r.priority == 6) found = true;
  EXPECT_TRUE(found);
  // The input was dumped before the run; neither output nor marks follow a failure.
  EXPECT_EQ(dumped("inputImg").size(), 1u);
  EXPECT_TRUE(dumped("outputImg").empty());
  EXPECT_TRUE(dumped("marked").empty());
}

TEST_F(EngineTest, InvalidFaceMarksStopTheRunBeforeAnyProcessorSeesThem) {
  std::vector<std::string> events;
  handle.oosMarked = {makeFace(0, 2, 2), makeFace(1, 2, 20)};
  // One score short of the 12 that makeFace supplies. Only the second face is broken, which shows
  // when the marks are checked.
  handle.oosMarked[1].scoresOfRegion.resize(11);
  ocu_test::LogCapture cap;
  EXPECT_EQ(run({probe("A", &events)}), ODKResultCheckFailed);
  // Face 0 was still processed: marks are validated face by face, just before that face's
  // processors run, and not for the whole list in advance.
  const std::vector<std::string> expected = {"A:0", "~A"};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(cap.contains("wrong binocular.scoresOfRegion.size(=11)!"));
  EXPECT_TRUE(cap.contains("expression: 'retPrepareContextByBinocular == ODKResultSuccess' failed!"));
}

TEST_F(EngineTest, DisabledDeRedGivesAnEmptyProgramThatStillValidatesAndDumps) {
  handle.deRedEnable = false;
  enableAllDumps();
  std::vector<std::string> events;
  handle.oosMarked = {makeFace(0, 2, 2)};
  {
    ocu_test::LogCapture cap;
    OcumendEngine engine(&handle);
    ASSERT_EQ(engine.makeProgram({probe("A", &events)}), ODKResultSuccess);
    EXPECT_EQ(engine.programSize(), 0u);
    EXPECT_EQ(engine.start(), ODKResultSuccess);
    EXPECT_TRUE(cap.contains("[debug] processors.size = 0"));
  }
  // Not even "~A" is present, so with deRedEnable off no probe was ever created.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(dumped("inputImg").size(), 1u);
  EXPECT_EQ(dumped("outputImg").size(), 1u);
  EXPECT_EQ(dumped("marked").size(), 1u);

  // A second engine on the same handle, now with pupil coordinates that have no scores. The start
  // must fail although there is no processor to run.
  handle.oosMarked[0].left.pupil.scores.clear();
  OcumendEngine engine(&handle);
  ASSERT_EQ(engine.makeProgram({probe("A", &events)}), ODKResultSuccess);
  EXPECT_EQ(engine.start(), ODKResultCheckFailed);
}

TEST_F(EngineTest, FactoryThatCannotMakeItsProcessorRefusesTheProgram) {
  std::vector<std::string> events;
  ocu_test::LogCapture cap;
  // This engine lives until the end of the test, so the "~A" expected below has to come from
  // makeProgram dropping the partial program, not from the engine's destructor.
  OcumendEngine engine(&handle);
  EXPECT_EQ(engine.makeProgram({probe("A", &events),
                                [](const AlgoHandle&) { return std::unique_ptr<Processor>(); }}),
            ODKResultCheckFailed);
  EXPECT_EQ(engine.programSize(), 0u);
  EXPECT_TRUE(cap.contains("expression: 'processor != nullptr' failed!"));
  // The processor made before the refusal is not leaked.
  const std::vector<std::string> expected = {"~A"};
  EXPECT_EQ(events, expected);
}

TEST_F(EngineTest, DumpsInputOutputAndMarkedCopyWithoutTouchingTheCallerImages) {
  enableAllDumps();
  handle.oosMarked = {makeFace(0, 2, 2), makeFace(1, 10, 30)};
  // Copies the whole planes, so the later comparison also notices a write into the row padding.
  const std::vector<std::vector<uint8_t>> srcBefore = src.planes;
  ASSERT_EQ(run({[](const AlgoHandle&) { return std::unique_ptr<Processor>(new MarkDestination); }}),
            ODKResultSuccess);
  EXPECT_EQ(src.planes, srcBefore);

  for (const std::string n : {"inputImg", "outputImg", "marked"}) {
    ASSERT_EQ(dumped(n).size(), 1u) << n;
    // <name>_64x48_id<digits>.NV21
    const std::string file = dumped(n)[0].filename().string();
    const std::string head = n + "_64x48_id";
    ASSERT_EQ(file.rfind(head, 0), 0u) << file;
    // The id must consist of one or more digits: the dot lies beyond the end of the head, and the
    // first non-digit after the head is that dot.
    const size_t dot = file.find('.', head.size());
    ASSERT_NE(dot, std::string::npos) << file;
    EXPECT_GT(dot, head.size()) << file;
    EXPECT_EQ(file.find_first_not_of("0123456789", head.size()), dot) << file;
    EXPECT_EQ(file.substr(dot), ".NV21") << file;
  }
  EXPECT_EQ(readFile(dumped("inputImg")[0]), src.pixels());
  std::vector<uint8_t> out = dst.pixels();
  EXPECT_EQ(out[0], 255);  // the processor's change is in the output dump
  EXPECT_EQ(readFile(dumped("outputImg")[0]), out);

  // The marked copy: the source with luma 255 on every landmark, chroma untouched.
  std::vector<uint8_t> marked = src.pixels();
  // The index uses the width of 64 and not the stride of 72, because pixels() and the dump hold
  // packed rows: point (2, 2) is byte 2 * 64 + 2 = 130.
  for (const BinocularMarked& f : handle.oosMarked)
    for (const Coord& p : allPoints(f)) marked[static_cast<size_t>(p.y) * 64 + p.x] = 255;
  // This also proves that the marks are drawn on a copy of the source. The destination has 255 in
  // its first byte, the source has 16, and no landmark lies there.
  EXPECT_EQ(readFile(dumped("marked")[0]), marked);
}

TEST_F(EngineTest, MarkRadiusCoversTheSquareAroundEachPoint) {
  enableAllDumps();
  handle.dumpControl.dumpInput = handle.dumpControl.dumpOutput = false;
  handle.drawControl.radius = 1;
  BinocularMarked face = makeFace(0, 2, 2);
  handle.oosMarked = {face};
  ASSERT_EQ(run({}), ODKResultSuccess);
  ASSERT_EQ(dumped("marked").size(), 1u);
  const std::vector<uint8_t> marked = readFile(dumped("marked")[0]);
  // Packed NV21 takes 64 * 48 luma bytes plus half as many for chroma, 4608 in all.
  ASSERT_EQ(marked.size(), 64u * 48u * 3u / 2u);
  const Coord pupil = face.left.pupil.coords[0];  // (6, 5): nothing else within 2 pixels above
  // Pixel (5, 6) is the lower left corner of the square around (6, 5). The other pupil points lie
  // further right and the contour squares end at row 3, so only this point can reach it.
  EXPECT_EQ(marked[(pupil.y + 1) * 64 + pupil.x - 1], 255);
  EXPECT_EQ(marked[(pupil.y + 1) * 64 + pupil.x + 1], 255);
  // Row 7 is two below the pupil, just outside radius 1, and must keep the source's value.
  EXPECT_EQ(marked[(pupil.y + 2) * 64 + pupil.x], src.row(0, pupil.y + 2)[pupil.x]);
}

TEST_F(EngineTest, ColourAboveByteRangeOrNegativeRadiusDrawsNothing) {
  struct Case {
    int32_t color;
    int32_t radius;
  };
  // Colours outside 0 to 255 are refused, not cut down to a byte: 0x00FF00 would otherwise become
  // 0. Radius 16 is refused as well as -1, yet the run succeeds and the copy is dumped unmarked.
  for (const Case c : {Case{0x00FF00, 0}, Case{0xFF0000, 0}, Case{256, 0}, Case{-1, 0},
                       Case{255, -1}, Case{255, 16}}) {
    SCOPED_TRACE("color " + std::to_string(c.color) + " radius " + std::to_string(c.radius));
    // Clears the previous case's files, so that exactly one marked dump can be expected below.
    for (const auto& e : fs::directory_iterator(dumpDir)) fs::remove(e.path());
    enableAllDumps();
    handle.drawControl.color = c.color;
    handle.drawControl.radius = c.radius;
    handle.oosMarked = {makeFace(0, 2, 2)};
    ocu_test::LogCapture cap;
    ASSERT_EQ(run({}), ODKResultSuccess);
    ASSERT_EQ(dumped("marked").size(), 1u);
    EXPECT_EQ(readFile(dumped("marked")[0]), src.pixels());
    EXPECT_TRUE(cap.contains("Painter::points("));
  }
}

TEST_F(EngineTest, NothingIsDumpedOrDrawnWhileDumpsAreSwitchedOff) {
  enableAllDumps();
  // The main switch wins over the single dump switches and over drawControl.enable, which all stay
  // on.
  handle.dumpControl.enable = false;
  handle.dumpControl.dumpComponentMasks = true;
  handle.oosMarked = {makeFace(0, 2, 2)};
  ASSERT_EQ(run({}), ODKResultSuccess);
  EXPECT_TRUE(fs::is_empty(dumpDir));
}

TEST_F(EngineTest, NoFacesStillDumpsAnUnmarkedCopy) {
  enableAllDumps();
  std::vector<std::string> events;
  ocu_test::LogCapture cap;
  EXPECT_EQ(run({probe("A", &events)}), ODKResultSuccess);
  EXPECT_TRUE(cap.contains("[debug] oosMarked.size = 0"));
  // With no faces the start returns success without reaching the line that logs the processor
  // count, yet the dumps still follow.
  EXPECT_FALSE(cap.contains("processors.size"));
  // The probe was made and destroyed but given no face to process.
  const std::vector<std::string> expected = {"~A"};
  EXPECT_EQ(events, expected);
  ASSERT_EQ(dumped("marked").size(), 1u);
  EXPECT_EQ(readFile(dumped("marked")[0]), src.pixels());
  EXPECT_EQ(dumped("inputImg").size(), 1u);
  EXPECT_EQ(dumped("outputImg").size(), 1u);
}

TEST_F(EngineTest, RgbPhotographYieldsNoDumpsButTheRunSucceeds) {
  enableAllDumps();
  std::vector<uint8_t> rgb(64 * 3 * 48, 7);
  OImage img{};
  img.format = kOIFormatR8G8B8;
  img.width = 64;
  img.height = 48;
  img.stride[0] = 64 * 3;
  img.data[0] = rgb.data();
  // One image serves as both source and destination. Its buffer is local, so it has to outlive the
  // run below.
  handle.pSrcImg = handle.pDstImg = &img;
  handle.oosMarked = {makeFace(0, 2, 2)};
  std::vector<std::string> events;
  EXPECT_EQ(run({probe("A", &events)}), ODKResultSuccess);
  // The dumps are skipped for this format without turning into an error, and the processors still
  // get the face.
  EXPECT_TRUE(fs::is_empty(dumpDir));
  EXPECT_EQ(events.front(), "A:0");
}
