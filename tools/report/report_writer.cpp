/*
 * Builds a folder of HTML pages about a batch of photos: one page with pictures per photo, and an
 * index that is written once per sort column. The calls run in order: begin claims and empties the
 * folder, runFor picks the names for one photo, record or addPhoto writes that photo's page, and
 * finish writes the index. PhotoPage renders a page by appending to one string while its steps
 * share the decoded pictures. What the index needs is kept as a small row per photo, so pixels
 * need not stay in memory until the end. The names written here must match the name tests used by
 * begin, or the next run into the same folder is refused.
 */
#include "report/report_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "report/pictures.h"

namespace fs = std::filesystem;

namespace ocu_report {

using namespace ocu_tools;

// ------------------------------------------------------------------------------ helpers

namespace {

// Works for text and for quoted attribute values, since both kinds of quote are replaced. Apply it
// once per string: a second pass would replace the ampersands that the first one put in.
std::string esc(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

// A relative link to a file whose name may hold any byte.
std::string href(const std::string& path) {
  // A space becomes %20 and the byte 0xE9 becomes %E9. The slash stays as it is, so that
  // folder/page.html remains a path of two parts.
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  // The bytes are read as unsigned: isalnum is undefined for negative values other than EOF, and
  // the shift below must give an index from 0 to 15.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '~') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return esc(o);
}

// Rounds to the given number of decimals, so 12.34 with 1 gives 12.3. A text longer than the
// buffer is cut by snprintf, not written past its end.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Placed inside every page by pageHead, so the pages need no style file beside them. The class
// names must agree with those from classOf and stateClass.
const char* const kStyle =
    "body{font:14px/1.4 sans-serif;margin:16px;color:#222;background:#fafafa}"
    "table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #ccc;padding:3px 6px;"
    "text-align:left;vertical-align:top}th{background:#eee}"
    ".num{text-align:right}.pass{color:#16711f}.fail{color:#b00020;font-weight:bold}"
    ".notreached,.unknown,.ignored{color:#777}tr.reason-row{background:#ffe3e3}"
    ".missing{background:#fff4d6;border:1px solid #e0b84a;padding:6px 10px;margin:8px 0}"
    ".photo{position:relative;display:inline-block}.photo img{display:block}"
    ".label{position:absolute;background:rgba(0,0,0,.6);color:#fff;font-size:12px;"
    "padding:0 4px;transform:translateY(-100%)}"
    ".eye{border:1px solid #ccc;background:#fff;padding:8px;margin:8px 0}"
    ".pics{display:flex;flex-wrap:wrap;gap:10px;align-items:flex-end}"
    ".pics figure{margin:0}.pics figcaption{font-size:12px;color:#555}"
    ".treated{color:#16711f}.refused{color:#b00020}.alone{color:#8a6d00}"
    "pre{background:#f0f0f0;padding:6px;overflow:auto;font-size:12px}"
    "img.px{image-rendering:pixelated}";

// Leaves the html and body elements open; footer closes them for a photo's page and finish for the
// index.
std::string pageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
         esc(title) + "</title><style>" + kStyle + "</style></head><body>\n";
}

// The text goes out in one piece when a page is complete, so a step that fails earlier leaves no
// half-built page from this call.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
  return ocu_tools::writeFileReplacing(path, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), error);
}

// The RGB bytes come from toRgb and the size from the image, and the two must agree: Picture
// expects width * height * 3 bytes.
Picture pictureOf(const ocu_tools::YuvImage& image) {
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgb = ocu_tools::toRgb(image);
  return p;
}

// Red, green and blue in that byte order. The legend under the photo names these colours in words,
// so a change here needs one there.
const uint8_t kGreen[3] = {0, 200, 0};
const uint8_t kYellow[3] = {240, 200, 0};
const uint8_t kRed[3] = {230, 30, 30};
const uint8_t kGrey[3] = {170, 170, 170};
const uint8_t kCyan[3] = {0, 220, 255};
const uint8_t kMagenta[3] = {255, 0, 255};
const uint8_t kWhite[3] = {255, 255, 255};

// What the report says about an eye. It merges the diagnosis read from the log with whether the
// eye was changed in the result.
enum class Shown { kTreated, kAlone, kRefused, kUnknown };

Shown shownOf(bool treated, const EyeRun& d) {
  // The treated flag comes first, so an eye that was treated is shown as such even when the log
  // holds no diagnosis for it.
  if (treated) return Shown::kTreated;
  if (d.fate == EyeFate::kRefused) return Shown::kRefused;
  if (d.fate == EyeFate::kUnknown) return Shown::kUnknown;
  // What is left is an eye that was neither refused nor changed, for example one found red where
  // no pixel changed.
  return Shown::kAlone;
}

// The pointer refers to a constant array of this file, so callers may keep it.
const uint8_t* colourOf(Shown s) {
  switch (s) {
    case Shown::kTreated: return kGreen;
    case Shown::kAlone: return kYellow;
    case Shown::kRefused: return kRed;
    case Shown::kUnknown: break;
  }
  return kGrey;
}

const char* wordOf(Shown s) {
  switch (s) {
    case Shown::kTreated: return "treated";
    case Shown::kAlone: return "left alone";
    case Shown::kRefused: return "refused";
    case Shown::kUnknown: break;
  }
  return "no diagnosis";
}

// The same word serves as CSS class and as the data-state attribute of the eye's section, so a new
// one needs a rule in kStyle.
const char* classOf(Shown s) {
  switch (s) {
    case Shown::kTreated: return "treated";
    case Shown::kAlone: return "alone";
    case Shown::kRefused: return "refused";
    case Shown::kUnknown: break;
  }
  return "unknown";
}

// The CSS class of a check's result: its name without spaces.
std::string stateClass(CheckState s) {
  std::string c = checkStateName(s);
  c.erase(std::remove(c.begin(), c.end(), ' '), c.end());
  return c;
}

// A null result means that no eye was handed in for this face and side. The pointer points into
// the vector and holds until that changes; if two entries match, the first is taken.
const EyeResult* findEye(const std::vector<EyeResult>& eyes, size_t face, int side) {
  for (const EyeResult& e : eyes)
    if (e.face == face && e.side == side) return &e;
  return nullptr;
}

// The dumps shown for an eye, in the order the library makes them.
const char* const kDumpKinds[][2] = {
    {"sampleRGB", "sample (dump)"},   {"maskContour", "contour mask"},
    {"maskIris", "iris mask"},        {"maskPupil", "pupil mask"},
    {"maskGuass", "Gaussian"},        {"maskRedmap", "red map"},
    {"maskRefined", "refined mask"},
};

// ------------------------------------------------------------------- the report's folder

// The files a report writes, by name: the marker, the index pages at the top, and in each
// photo's folder its page, pictures, log and the library's dumps; writeFileReplacing's
// temporary files (".NAME.XXXXXX") of them too, left behind when a run was killed.
bool isTemporaryOf(const std::string& name, bool (*own)(const std::string&)) {
  constexpr size_t kSuffix = 7;  // ".XXXXXX"
  // The size test asks for at least one character of NAME and keeps the index below in range. For
  // .page.html.a1B2c3, 17 characters long, the dot is found at index 10.
  if (name.size() < 2 + kSuffix || name[0] != '.' || name[name.size() - kSuffix] != '.')
    return false;
  // Cuts the leading dot and the seven characters of the suffix: with 17 characters, the 9 from
  // index 1 are page.html, which own then judges.
  return own(name.substr(1, name.size() - 1 - kSuffix));
}

bool isTopFile(const std::string& name) {
  // Has to cover every file name in the orders table of finish. A name with a digit or a capital
  // after the hyphen would not match, and the next run would refuse the folder because of it.
  static const std::regex index("index(-[a-z]+)?\\.html");
  return name == kReportMarker || std::regex_match(name, index);
}

bool isPhotoFile(const std::string& name) {
  // Covers the names that samples and dumpPictures build, such as f1-left-before.png and
  // f2-right-maskIris.png. A new kind of picture must fit this pattern or be added here.
  static const std::regex picture("f[0-9]+-(left|right)-[A-Za-z]+\\.png");
  return name == "page.html" || name == "photo.png" || name == "thumb.png" ||
         name == "library.log" || std::regex_match(name, picture);
}

// Entries of a directory, sorted, so that the one named in a refusal does not depend on the
// directory's order. ec tells whether it could be read.
std::vector<fs::directory_entry> entriesOf(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::directory_entry> out;
  // Uses the forms that report through ec instead of throwing. An error on the way ends the loop
  // with a partial list, so callers look at ec before they rely on what they got.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(*it);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

// What an entry is; an entry whose status cannot be read counts as none of these, and so as
// not the report's.
enum class Kind { kFile, kDirectory, kOther };

Kind kindOf(const fs::directory_entry& e) {
  std::error_code ec;
  // The link test comes first because the two tests after it follow links. A link to a file or
  // folder thus counts as kOther and makes the folder foreign.
  if (e.is_symlink(ec) || ec) return Kind::kOther;
  if (e.is_regular_file(ec)) return Kind::kFile;
  if (e.is_directory(ec)) return Kind::kDirectory;
  return Kind::kOther;
}

// The first entry under a photo's folder that a report does not write, as a path inside the
// report; empty when there is none.
std::string foreignInPhoto(const fs::path& folder, const std::string& rel, std::error_code& ec) {
  for (const fs::directory_entry& e : entriesOf(folder, ec)) {
    // After a read error the list may be partial. The result is then an empty name with ec set,
    // which the caller must not take for a folder without foreign entries.
    if (ec) break;
    const std::string name = e.path().filename().string();
    const std::string at = rel + "/" + name;
    const Kind kind = kindOf(e);
    if (kind == Kind::kFile) {
      // A file passes under its final name or as the temporary form of such a name.
      if (!isPhotoFile(name) && !isTemporaryOf(name, isPhotoFile)) return at;
      continue;
    }
    // The one folder allowed inside a photo's folder is dumps; links and other kinds of entry are
    // foreign under any name.
    if (name != "dumps" || kind != Kind::kDirectory) return at;
    for (const fs::directory_entry& d : entriesOf(e.path(), ec)) {
      DumpName dump;
      // Inside dumps, the entries must be plain files with names that parseDumpName accepts; a
      // folder in there is foreign.
      if (kindOf(d) != Kind::kFile || !parseDumpName(d.path().filename().string(), dump))
        return at + "/" + d.path().filename().string();
    }
    if (ec) return std::string();
  }
  return std::string();
}

// The same over the whole report folder; marked tells whether it holds the marker. Without the
// marker every entry is foreign, however much it looks like a report's.
std::string foreignInReport(const fs::path& dir, bool& marked, std::error_code& ec) {
  const std::vector<fs::directory_entry> entries = entriesOf(dir, ec);
  // The marker counts only as a regular file. A folder or a link of that name does not mark a
  // report.
  marked = std::any_of(entries.begin(), entries.end(), [](const fs::directory_entry& e) {
    return e.path().filename() == kReportMarker && kindOf(e) == Kind::kFile;
  });
  for (const fs::directory_entry& e : entries) {
    if (ec) break;
    const std::string name = e.path().filename().string();
    const Kind kind = kindOf(e);
    // An empty folder never gets here, as it has no entries, and is therefore accepted without a
    // marker.
    if (!marked) return name;
    if (kind == Kind::kFile && name == kReportMarker) continue;
    // Starts out as foreign and is cleared for known files. A folder is judged by its contents,
    // not its name: IMG.jpg holding notes.txt gives IMG.jpg/notes.txt, and an empty folder passes.
    // Links and other kinds keep their name and are refused.
    std::string foreign = name;
    if (kind == Kind::kFile && (isTopFile(name) || isTemporaryOf(name, isTopFile)))
      foreign.clear();
    else if (kind == Kind::kDirectory)
      foreign = foreignInPhoto(e.path(), name, ec);
    if (!foreign.empty()) return foreign;
  }
  return std::string();
}

}  // namespace

// Written by begin and looked for by foreignInReport. With another value, report folders made
// before the change would no longer be recognised and would be refused.
const char* const kReportMarker = ".ocumend-report";

// ------------------------------------------------------------------------------- writer

struct ReportWriter::Row {
  // Copies of the run's strings, so that a row does not depend on the PhotoRun after countPhoto
  // returns.
  std::string folder, input, error, method;
  bool ok = false;
  // eyesSeen grows by two per counted face, whether or not the eyes were handed in or treated.
  int faces = 0, eyesTreated = 0, eyesSeen = 0;
  double milliseconds = 0;
  // True when thumb.png was written; the index shows an image for such rows only.
  bool thumb = false;
  std::map<std::string, int> reasons;  // first failing check -> eyes
  // Eyes without a diagnosis that were not treated either; the index lists them apart from the
  // failed checks.
  int noDiagnosis = 0;
};

// Stores the settings and touches no file; begin does the first work on the disk.
ReportWriter::ReportWriter(std::string dir, std::string configPath, int debugLevel)
    : dir_(std::move(dir)), configPath_(std::move(configPath)), debugLevel_(debugLevel) {}

// Defined after Row is complete, because destroying rows_ needs the full type.
ReportWriter::~ReportWriter() = default;

namespace {

// Refuses a folder holding anything a report does not write; empties an earlier report.
Claim emptyEarlierReport(const std::string& dir, std::string& error) {
  // The whole folder is checked before the first removal, so a refused folder keeps all its files.
  std::error_code ec;
  bool marked = false;
  const std::string foreign = foreignInReport(dir, marked, ec);
  // Comes before the look at foreign, because after a read error an empty name says nothing about
  // the folder.
  if (ec) {
    error = dir + ": cannot read the report directory: " + ec.message();
    return Claim::kFailed;
  }
  if (!foreign.empty()) {
    error = dir + ": holds " + foreign +
            (marked ? ", which is not a file of an ocumend report"
                    : ", and is not a report folder of ocumend (no " + std::string(kReportMarker) +
                          " in it)") +
            "; give an empty or new folder for the report";
    return Claim::kRefused;
  }
  // The earlier report's files go, so that none of them (its dumps above all) mixes with this
  // run's.
  for (const fs::directory_entry& e : entriesOf(dir, ec)) {
    if (ec) break;
    // The marker stays during the removal. A run killed half way then leaves a folder that the
    // next run still recognises as a report.
    if (e.path().filename() == kReportMarker) continue;
    fs::remove_all(e.path(), ec);
    // Stops at the first entry that cannot be removed. The marker is still there, so a later run
    // can try again.
    if (ec) {
      error = e.path().string() + ": cannot remove the earlier report's file: " + ec.message();
      return Claim::kFailed;
    }
  }
  if (ec) {
    error = dir + ": cannot read the report directory: " + ec.message();
    return Claim::kFailed;
  }
  return Claim::kReady;
}

}  // namespace

Claim ReportWriter::begin(std::string& error) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir_, ec);  // a folder not there yet is made below
  // An existing path that is not a folder, such as a plain file, is refused and left as it is.
  if (fs::exists(st) && !fs::is_directory(st)) {
    error = dir_ + ": not a directory; the report needs a folder of its own";
    return Claim::kRefused;
  }
  // Also runs on an existing empty folder, where it finds nothing foreign and nothing to remove.
  if (fs::is_directory(st))
    if (const Claim c = emptyEarlierReport(dir_, error); c != Claim::kReady) return c;
  // Makes missing parent folders too, and is no error when the folder is already there.
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_)) {
    error = dir_ + ": cannot create the report directory" + (ec ? ": " + ec.message() : "");
    return Claim::kFailed;
  }
  // The marker is written before any page, so that a run that ends early still leaves a folder
  // which a later run may empty.
  const std::string marker = "A report of ocumend: each run into this folder replaces its files.\n";
  return writeText((fs::path(dir_) / kReportMarker).string(), marker, error) ? Claim::kReady
                                                                               : Claim::kFailed;
}

// Each call claims a new name in folders_, so call it once per photo: a second call for the same
// input gives a second folder.
std::string ReportWriter::folderFor(const std::string& input) {
  std::string base = fs::path(input).filename().string();
  // Where the backslash is not a separator it can be part of a file name; a\b.jpg then becomes
  // a_b.jpg.
  for (char& c : base)
    if (c == '/' || c == '\\') c = '_';
  // A photo's folder does not take the name of a file at the report's top.
  if (base.empty() || base == "." || base == ".." || isTopFile(base)) base = "photo_" + base;
  std::string name = base;
  // Two inputs named IMG.jpg get IMG.jpg and IMG.jpg_2. Each candidate is searched again from the
  // start, so a photo whose own name is IMG.jpg_2 does not share a folder with the second one.
  for (int n = 2; std::find(folders_.begin(), folders_.end(), name) != folders_.end(); ++n)
    name = base + "_" + std::to_string(n);
  folders_.push_back(name);
  return name;
}

// The name dumps is also what foreignInPhoto accepts and what the links in footer use; the three
// must stay the same.
std::string ReportWriter::dumpDirFor(const std::string& folder) const {
  return (fs::path(dir_) / folder / "dumps").string();
}

// Fills in names and paths only and creates nothing. The caller adds the outcome and hands the run
// to record or addPhoto, which makes the photo's folder.
PhotoRun ReportWriter::runFor(const std::string& input) {
  PhotoRun run;
  run.input = input;
  run.folder = folderFor(input);
  run.dumpDir = dumpDirFor(run.folder);
  run.logPath = (fs::path(dir_) / run.folder / "library.log").string();
  return run;
}

namespace {

// The eye rectangle drawn on a picture shown at `scale`, one pixel outside the eye.
void outlineEye(Picture& p, const EyeResult& e, double scale, const uint8_t* colour, int width) {
  // The near edges are cut down and the far edges go up by 0.999 before the cut, so that scaling
  // does not pull the frame into the eye. At scale 0.25, left 100 gives 24.75 and so 24, and right
  // 140 gives 35.25 + 0.999 and so 36.
  outlineRect(p, static_cast<int32_t>((e.left - 1) * scale), static_cast<int32_t>((e.top - 1) * scale),
              static_cast<int32_t>((e.right + 1) * scale + 0.999),
              static_cast<int32_t>((e.bottom + 1) * scale + 0.999), colour, width);
}

// One photo's page, written step by step into its folder.
class PhotoPage {
 public:
  // Holds references to the run and its record, so the run must outlive the page. addPhoto uses
  // the page within a single expression.
  PhotoPage(const PhotoRun& run, fs::path folder)
      : run_(run), rec_(run.record), folder_(std::move(folder)) {}

  // The order of the steps is the order on the page, since each one appends to html_. A false
  // result means that a file could not be written; missing input is told on the page instead.
  bool write(std::string& error, bool& thumb) {
    html_ = pageHead(run_.input + " - ocumend report");
    header();
    warnings();
    // Has to come before the faces: it fills full_, from which samples crops the eyes. Without a
    // source there is no photo, no thumbnail and no before or after picture.
    if (run_.haveSource && !photo(error)) return false;
    thumb = run_.haveSource;
    // Converted once for the whole photo and then cropped for each eye.
    if (run_.haveResult) after_ = pictureOf(run_.result);
    for (size_t f = 0; f < rec_.faces.size(); ++f)
      if (!face(f, error)) return false;
    footer();
    return writeText((folder_ / "page.html").string(), html_, error);
  }

 private:
  // An eye marked as treated counts only if there is a result picture to show it. countPhoto
  // applies the same rule, so page and index agree.
  bool treated(size_t f, int s) const {
    const EyeResult* e = findEye(run_.eyes, f, s);
    return e && e->treated && run_.haveResult;
  }
  // Does not check its indexes: f must be below rec_.faces.size() and s must be 0 or 1. Callers
  // that loop over the handed-in faces or eyes test f first.
  const EyeRun& eyeOf(size_t f, int s) const { return rec_.faces[f].eyes[static_cast<size_t>(s)]; }
  Shown shown(size_t f, int s) const { return shownOf(treated(f, s), eyeOf(f, s)); }

  // The file, its faces and where they came from, the method and the time.
  void header() {
    // The page lies one folder below the index, hence the two dots in the link.
    html_ += "<p><a href=\"../index.html\">&larr; all photos</a></p>\n<h1>" +
             esc(fs::path(run_.input).filename().string()) + "</h1>\n<p>File: " + esc(run_.input) +
             "</p>\n";
    html_ += "<p>Faces: " + std::to_string(run_.faces.size()) +
             (run_.facesSource.empty() ? "" : " (" + esc(run_.facesSource) + ")") +
             " &middot; de-red method: " +
             (rec_.deRedMethod.empty() ? std::string("<i>not in the log</i>") : esc(rec_.deRedMethod)) +
             " &middot; time: " + fixed(run_.milliseconds, 1) + " ms</p>\n";
    if (!run_.ok) html_ += "<p class=\"fail\" id=\"failure\">Failed: " + esc(run_.error) + "</p>\n";
  }

  // What the record lacks: the tables, the end of a table, the place of some dumps.
  void warnings() {
    // The notice is for photos that had faces and a source but no table at all; a photo without
    // faces gets none.
    const bool anyTable = std::any_of(rec_.faces.begin(), rec_.faces.end(),
                                      [](const FaceRun& f) { return f.hasTable; });
    if (!anyTable && !run_.faces.empty() && run_.haveSource)
      html_ += "<div class=\"missing\" id=\"missing-values\">" +
               esc("The log holds no diagnosis table for this photo (the library stopped before "
                   "it; its lines are shown with each face).") +
               "</div>\n";
    if (rec_.cutShort)
      html_ += "<div class=\"missing\">The log ends inside a diagnosis table; the values after the "
               "cut are missing.</div>\n";
    if (!rec_.dumpNote.empty())
      html_ += "<div class=\"missing\">Dumps: " + esc(rec_.dumpNote) + " (" +
               std::to_string(rec_.unplacedDumps.size()) + " files not placed).</div>\n";
  }

  // The photo with every face's eye rectangles and landmark points, and the index's thumbnail.
  bool photo(std::string& error) {
    // Kept as a member at full size, because samples and faceLabels still need it after the
    // reduced copies are made.
    full_ = pictureOf(run_.source);
    double scale = 1.0;
    // The drawing is done on the reduced copy, so coordinates are multiplied by scale. A photo
    // 4800 pixels wide is shown at 960 with a scale of 0.2.
    Picture shownPhoto = shrink(full_, 960, scale);
    markFaces(shownPhoto, scale);
    if (!writePng((folder_ / "photo.png").string(), shownPhoto, error)) return false;
    double tscale = 1.0;
    Picture thumb = shrink(full_, 200, tscale);
    // An eye whose face has no entry in the record is skipped, because shown would index past the
    // end of the record.
    for (const EyeResult& e : run_.eyes)
      if (e.face < rec_.faces.size()) outlineEye(thumb, e, tscale, colourOf(shown(e.face, e.side)), 1);
    if (!writePng((folder_ / "thumb.png").string(), thumb, error)) return false;
    html_ += "<div class=\"photo\"><img id=\"photo\" src=\"photo.png\" width=\"" +
             std::to_string(shownPhoto.width) + "\" height=\"" + std::to_string(shownPhoto.height) +
             "\" alt=\"the photo with eye rectangles and landmarks\">";
    faceLabels();
    html_ += "</div>\n<p>Rectangles: <span class=\"treated\">green treated</span>, "
             "<span class=\"alone\">yellow left alone</span>, <span class=\"refused\">red "
             "refused</span>, grey no diagnosis. Points: white eye contours, magenta iris and "
             "pupil, cyan the rest.</p>\n";
    return true;
  }

  void markFaces(Picture& p, double scale) const {
    for (size_t f = 0; f < run_.faces.size(); ++f) {
      for (size_t k = 0; k < run_.faces[f].points.size(); ++k) {
        const Coord& c = run_.faces[f].points[k];
        // The ranges include their first index and exclude the last: 39 to 62 are drawn as eye
        // contour and 95 to 100 as iris and pupil, as the legend says.
        const bool eyePoint = k >= 39 && k < 63;
        const bool pupilPoint = k >= 95 && k < 101;
        // Contour and pupil points get radius 1 and the rest radius 0, a single pixel, so that
        // dense landmarks do not cover the face.
        dot(p, static_cast<int32_t>(c.x * scale), static_cast<int32_t>(c.y * scale),
            pupilPoint || eyePoint ? 1 : 0, pupilPoint ? kMagenta : eyePoint ? kWhite : kCyan);
      }
      // The rectangles come after the points of the same face and so lie on top of them.
      for (int s = 0; s < 2; ++s) {
        const EyeResult* e = findEye(run_.eyes, f, s);
        if (e && f < rec_.faces.size()) outlineEye(p, *e, scale, colourOf(shown(f, s)), 2);
      }
    }
  }

  // A link to each face's section at the face's top left corner.
  void faceLabels() {
    for (size_t f = 0; f < run_.faces.size(); ++f) {
      // Without a point, l and t would keep their start value INT32_MAX and the label would end up
      // at the far corner.
      if (run_.faces[f].points.empty()) continue;
      int32_t l = INT32_MAX, t = INT32_MAX;
      for (const Coord& c : run_.faces[f].points) {
        l = std::min(l, c.x);
        t = std::min(t, c.y);
      }
      // Given in percent of the full photo, which holds for the reduced picture too: x = 480 in a
      // photo 1920 wide is 25.00 at either size. The clamp keeps the label on the photo when
      // landmarks lie outside it.
      const double x = 100.0 * std::clamp<double>(l, 0, full_.width - 1) / full_.width;
      const double y = 100.0 * std::clamp<double>(t, 0, full_.height - 1) / full_.height;
      html_ += "<a class=\"label\" href=\"#face-" + std::to_string(f + 1) + "\" style=\"left:" +
               fixed(x, 2) + "%;top:" + fixed(y, 2) + "%\">face " + std::to_string(f + 1) + "</a>";
    }
  }

  bool face(size_t f, std::string& error) {
    const FaceRun& face = rec_.faces[f];
    // Faces count from 1 in texts and ids but from 0 in the code. The label links in faceLabels
    // use the same face-N ids.
    const std::string fid = std::to_string(f + 1);
    html_ += "<section class=\"face\" id=\"face-" + fid + "\" data-face=\"" + fid + "\"><h2>Face " +
             fid + "</h2>\n";
    // The record comes from the log and may hold more faces than were handed in, so the steps
    // below test f before they use run_.faces.
    if (f >= run_.faces.size())
      html_ += "<div class=\"missing\">The log names this face, but it was not handed in.</div>\n";
    tableState(face);
    pose(f);
    for (int s = 0; s < 2; ++s)
      if (!eye(f, s, error)) return false;
    faceLines(face);
    html_ += "</section>\n";
    return true;
  }

  void tableState(const FaceRun& face) {
    if (!face.hasTable) {
      // The most specific reason wins: the face's own first error line, then a failed run, then
      // the plain statement that there is no table.
      std::string why;
      if (!face.errors.empty())
        why = "No diagnosis table: the library stopped before it (" + face.errors.front() + ").";
      else if (!run_.ok) why = "No diagnosis table: the library stopped before this face.";
      else why = "No diagnosis table for this face in the log.";
      html_ += "<div class=\"missing\">" + esc(why) + "</div>\n";
    } else if (!face.tableComplete) {
      html_ += "<div class=\"missing\">The log ends inside this face's table; what is shown was "
               "read before the cut.</div>\n";
    }
  }

  // Pose and region scores: the table's (what the library used), and the landmarks'.
  void pose(size_t f) {
    const FaceRun& face = rec_.faces[f];
    html_ += "<table><tr><th></th><th>roll</th><th>yaw</th><th>pitch</th></tr>";
    // Reads the pose from the column of the first eye only. A missing value gives an empty cell
    // instead of a zero that would look measured.
    auto one = [&](const char* key) -> std::string {
      const auto* v = face.eyes[0].cell(key);
      return v ? fixed((*v)[0], 2) : std::string();
    };
    if (face.hasTable)
      html_ += "<tr><td>pose (diagnosis table)</td><td class=\"num\">" + one("POSE_FACE/Roll") +
               "</td><td class=\"num\">" + one("POSE_FACE/Yaw") + "</td><td class=\"num\">" +
               one("POSE_FACE/Pitch") + "</td></tr>";
    // A face known from the log alone has no landmark pose and no scores; the table is closed here
    // before leaving.
    if (f >= run_.faces.size()) {
      html_ += "</table>\n";
      return;
    }
    const auto& lf = run_.faces[f];
    html_ += "<tr><td>pose (" + esc(run_.facesSource.empty() ? "landmarks" : run_.facesSource) +
             ")</td><td class=\"num\">" + fixed(lf.pose[0], 2) + "</td><td class=\"num\">" +
             fixed(lf.pose[1], 2) + "</td><td class=\"num\">" + fixed(lf.pose[2], 2) +
             "</td></tr></table>\n";
    // A record built from eyes alone says what it is and how its pose was set.
    if (!lf.note.empty()) html_ += "<p class=\"note\">Record " + esc(lf.note) + ".</p>\n";
    html_ += "<p>Region scores handed in:";
    for (size_t k = 0; k < lf.regionScores.size(); ++k)
      html_ += " [" + std::to_string(k) + "] " + fixed(lf.regionScores[k], 2);
    html_ += "</p>\n";
  }

  bool eye(size_t f, int s, std::string& error) {
    const EyeRun& d = eyeOf(f, s);
    const Shown st = shown(f, s);
    const std::string fid = std::to_string(f + 1);
    const std::string side = sideName(static_cast<Side>(s));
    html_ += "<div class=\"eye\" id=\"face-" + fid + "-" + side + "\" data-face=\"" + fid +
             "\" data-eye=\"" + side + "\" data-state=\"" + classOf(st) + "\"><h3>Face " + fid +
             ", " + side + " eye: <span class=\"" + classOf(st) + "\">" + wordOf(st) +
             "</span></h3>\n";
    reason(d, treated(f, s));
    html_ += "<div class=\"pics\">";
    // Stays at 4 when samples has no eye or no source picture to measure; otherwise samples sets
    // it. That is why samples runs before dumpPictures, which derives its own zoom from it.
    int32_t factor = 4;
    if (!samples(f, s, factor, error)) return false;
    int dumps = 0;
    if (!dumpPictures(f, s, factor, dumps, error)) return false;
    html_ += "</div>\n";
    // Tells the reader why no dump is shown. It follows the closed picture row and so stands below
    // it.
    if (dumps == 0) noDumps(d);
    colours(d);
    checks(rec_.faces[f], d);
    html_ += "</div>\n";
    return true;
  }

  void reason(const EyeRun& d, bool treatedEye) {
    // Null when no check failed. The data attributes are then empty strings but still present, so
    // whatever reads the page finds the same attributes on each eye.
    const CheckRow* failed = d.firstFailing();
    const std::string row = failed ? failed->tableRow : std::string();
    const std::string name = failed ? failed->name : std::string();
    html_ += "<p>Reason: <span class=\"reason\" data-row=\"" + esc(row) + "\" data-check=\"" +
             esc(name) + "\">";
    // A failed check is named even if the eye was treated; the other texts apply only when none
    // failed.
    if (failed) html_ += "<b>" + esc(name) + "</b> (" + esc(row) + ") failed";
    else if (treatedEye) html_ += "none: every check passed and the eye was treated";
    else if (d.fate == EyeFate::kRed) html_ += "none failed, but no pixel of the eye changed";
    else html_ += "unknown: no diagnosis in the log";
    html_ += "</span></p>\n";
  }

  // The eye before and after, zoomed by `factor` (chosen here from the eye's width).
  bool samples(size_t f, int s, int32_t& factor, std::string& error) {
    const EyeResult* e = findEye(run_.eyes, f, s);
    // Having nothing to show is no error, so the page goes on without the pictures.
    if (!e || full_.empty()) return true;
    // Aims at a picture about 160 pixels wide. An eye of 40 pixels gets 4, one of 10 would get 16
    // and is held at 12, and one of 200 gives 0 and is raised to 2. The inner max prevents a
    // division by zero.
    factor = std::clamp<int32_t>(160 / std::max(e->right - e->left + 1, 1), 2, 12);
    const std::string stem = "f" + std::to_string(f + 1) + "-" + sideName(static_cast<Side>(s));
    // The edges are inclusive, so the crop is right - left + 1 pixels wide, the same width as used
    // for the factor.
    const Picture before = zoom(crop(full_, e->left, e->top, e->right, e->bottom), factor);
    if (!figure(before, stem + "-before.png", "before", factor, error)) return false;
    // Without a result there is a before picture alone.
    if (after_.empty()) return true;
    const Picture z = zoom(crop(after_, e->left, e->top, e->right, e->bottom), factor);
    return figure(z, stem + "-after.png", "after", factor, error);
  }

  bool figure(const Picture& p, const std::string& name, const char* what, int32_t factor,
              std::string& error) {
    // An eye rectangle entirely outside the photo leaves an empty crop; no file is written and no
    // image is linked.
    if (p.empty()) return true;
    if (!writePng((folder_ / name).string(), p, error)) return false;
    html_ += "<figure><img class=\"px\" src=\"" + href(name) + "\" alt=\"" + what +
             "\"><figcaption>" + what + " (x" + std::to_string(factor) + ")</figcaption></figure>";
    return true;
  }

  // The library's dumps of the eye, in the order it makes them.
  bool dumpPictures(size_t f, int s, int32_t factor, int& shownDumps, std::string& error) {
    const auto& mine = eyeOf(f, s).dumps;
    // Dumps are shown at half the zoom of the eye, but at least doubled: a factor of 12 gives 6,
    // and 4 or less gives 2.
    const int32_t dumpFactor = std::max(2, factor / 2);
    for (const auto& kind : kDumpKinds) {
      const auto it = mine.find(kind[0]);
      if (it == mine.end()) continue;
      Picture p;
      std::string bmpError;
      // A dump that cannot be read costs one figure, whose caption carries the message, and the
      // loop goes on. A PNG that cannot be written ends the page.
      if (!readBmp((fs::path(run_.dumpDir) / it->second).string(), p, bmpError)) {
        html_ += "<figure><figcaption>" + esc(kind[1]) + ": " + esc(bmpError) +
                 "</figcaption></figure>";
        continue;
      }
      // The kind is part of the file name, so the keys in kDumpKinds must consist of letters alone
      // to pass isPhotoFile on the next run.
      const std::string name = "f" + std::to_string(f + 1) + "-" +
                               sideName(static_cast<Side>(s)) + "-" + kind[0] + ".png";
      if (!writePng((folder_ / name).string(), zoom(p, dumpFactor), error)) return false;
      html_ += "<figure><img class=\"px dump\" src=\"" + href(name) + "\" alt=\"" +
               esc(kind[1]) + "\" title=\"" + esc(it->second) + "\"><figcaption>" +
               esc(kind[1]) + "</figcaption></figure>";
      ++shownDumps;
    }
    return true;
  }

  void noDumps(const EyeRun& d) {
    // The causes are tried in order, from dumps being off for the whole run down to none found for
    // this one eye.
    std::string why;
    if (run_.dumpDir.empty()) why = "dumps were not switched on";
    else if (d.fate == EyeFate::kRefused) why = "the library dumps only eyes that pass the checker";
    else if (d.fate == EyeFate::kUnknown) why = "without the diagnosis table the dumps cannot be placed on this eye";
    else why = "none found for this eye (the configuration's dumpControl may switch them off)";
    html_ += "<p class=\"unknown\">No dumps: " + esc(why) + ".</p>\n";
  }

  // The colour means the analyzer measured; an eye the checker refused was never analysed
  // (its table column holds zeros).
  void colours(const EyeRun& d) {
    if (!d.passedChecker()) return;
    const char* const parts[][2] = {{"W.RGB", "white"}, {"I.RGB", "iris"}, {"P.RGB", "pupil"}};
    // The table is built apart and added only if at least one row was found, so that no bare
    // header appears.
    bool any = false;
    std::string table = "<table><tr><th>mean of</th><th>R</th><th>G</th><th>B</th><th>R / avgGB</th></tr>";
    for (const auto& part : parts) {
      const auto* c = d.cell(std::string("COLOR_DISTRIBUTION/") + part[0], 3);
      if (!c) continue;
      any = true;
      // The mean of green and blue, against which red is compared: R 140, G 80 and B 60 give 70
      // and a ratio of 2.00. With a mean of 0 a dash is shown instead of a division by zero.
      const double avg = ((*c)[1] + (*c)[2]) * 0.5;
      table += "<tr><td>" + std::string(part[1]) + "</td><td class=\"num\">" + fixed((*c)[0], 2) +
               "</td><td class=\"num\">" + fixed((*c)[1], 2) + "</td><td class=\"num\">" +
               fixed((*c)[2], 2) + "</td><td class=\"num\">" +
               (avg > 0 ? fixed((*c)[0] / avg, 2) : std::string("-")) + "</td></tr>";
    }
    if (any) html_ += table + "</table>\n";
  }

  // Every check as a row.
  void checks(const FaceRun& face, const EyeRun& d) {
    if (!face.hasTable) return;
    html_ += "<table class=\"checks\"><tr><th>check</th><th>table row</th><th>measured</th>"
             "<th>threshold</th><th>result</th></tr>\n";
    for (size_t i = 0; i < d.checks.size(); ++i) {
      const CheckRow& r = d.checks[i];
      // d.reason is an index into this same list, so at most one row is marked.
      const bool isReason = static_cast<int>(i) == d.reason;
      // A check that was not reached is told apart from one whose value the log lacks. The
      // data-state attribute keeps the state's name with its spaces, while the class of the last
      // cell drops them, as a space would split it into two classes.
      html_ += std::string("<tr class=\"check") + (isReason ? " reason-row" : "") +
               "\" data-row=\"" + esc(r.tableRow) + "\" data-state=\"" + checkStateName(r.state) +
               "\"><td>" + esc(r.name) + "</td><td>" + esc(r.tableRow) + "</td><td>" +
               (r.state == CheckState::kNotReached
                    ? std::string("<i>not measured: an earlier check refused the eye</i>")
                : r.measured.empty() ? std::string("<i>not in the log</i>")
                                     : esc(r.measured)) +
               "</td><td>" +
               (r.threshold.empty() ? std::string("<i>not in the log</i>") : esc(r.threshold)) +
               "</td><td class=\"" + stateClass(r.state) + "\">" + checkStateName(r.state) +
               (isReason ? " &larr; reason" : "") +
               (r.note.empty() ? "" : "<br><small>" + esc(r.note) + "</small>") + "</td></tr>\n";
    }
    html_ += "</table>\n";
  }

  void faceLines(const FaceRun& face) {
    if (face.lines.empty()) return;
    html_ += "<details><summary>the library's lines for this face (" +
             std::to_string(face.lines.size()) + ")</summary><pre>";
    // The lines are joined with line feeds inside a pre element, so they keep their layout.
    for (const std::string& l : face.lines) html_ += esc(l) + "\n";
    html_ += "</pre></details>\n";
  }

  // The whole-image dumps and the library's log.
  void footer() {
    if (!rec_.wholeImageDumps.empty()) {
      html_ += "<p>Whole-image dumps (raw planes) in <code>dumps/</code>:";
      for (const std::string& w : rec_.wholeImageDumps)
        html_ += " <a href=\"dumps/" + href(w) + "\">" + esc(w) + "</a>";
      html_ += "</p>\n";
    }
    std::error_code ec;
    // Asks the disk rather than run_.ok, since a failed run may have left a log as well. The link
    // uses the fixed name that runFor gives the log.
    if (!run_.logPath.empty() && fs::exists(run_.logPath, ec))
      html_ += "<p>The library's log for this photo: <a href=\"library.log\">library.log</a>.</p>\n";
    else
      html_ += "<p>The library did not run on this photo, so there is no log.</p>\n";
    html_ += "</body></html>\n";
  }

  // References, not copies: the run holds whole images.
  const PhotoRun& run_;
  const RunRecord& rec_;
  fs::path folder_;
  std::string html_;
  // Empty until photo and write fill them; samples takes an empty one to mean that this picture
  // does not exist.
  Picture full_, after_;
};

}  // namespace

// The index's row of a photo: its counts of eyes treated and of first failing checks.
void ReportWriter::countPhoto(const PhotoRun& run, bool thumb) {
  Row row;
  row.folder = run.folder;
  row.input = run.input;
  row.ok = run.ok;
  row.error = run.error;
  row.milliseconds = run.milliseconds;
  row.faces = static_cast<int>(run.faces.size());
  row.method = run.record.deRedMethod;
  row.thumb = thumb;
  // Counts a face only if it is both in the record and among the handed-in faces; faces known from
  // the log alone have a section on the page but no share in the counts.
  for (size_t f = 0; f < run.record.faces.size() && f < run.faces.size(); ++f) {
    for (int s = 0; s < 2; ++s) {
      const EyeRun& d = run.record.faces[f].eyes[static_cast<size_t>(s)];
      const EyeResult* e = findEye(run.eyes, f, s);
      const bool treated = e && e->treated && run.haveResult;
      row.eyesSeen += 1;
      // Nothing counts as treated in a failed run, even if a result picture is there.
      if (treated && run.ok) ++row.eyesTreated;
      // An eye adds to one check at most, the first that failed, so the sums in the index count
      // eyes and not checks.
      if (const CheckRow* failed = d.firstFailing()) ++row.reasons[failed->name];
      if (d.fate == EyeFate::kUnknown && !treated) ++row.noDiagnosis;
    }
  }
  rows_.push_back(row);
}

// Makes the photo's folder, writes the page and then adds the row. Both runs filled by hand and
// those passed through record end up here.
bool ReportWriter::addPhoto(const PhotoRun& run, std::string& error) {
  const fs::path folder = fs::path(dir_) / run.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = folder.string() + ": cannot create: " + ec.message();
    return false;
  }
  bool thumb = false;
  // The row is added only after the page was written, so the index does not link to a page that
  // failed.
  if (!PhotoPage(run, folder).write(error, thumb)) return false;
  countPhoto(run, thumb);
  return true;
}

// Completes a run from runFor with its outcome and changes it in place. Status 0 means success; a
// failed photo still gets its page and its row.
bool ReportWriter::record(PhotoRun& run, int status, const std::string& failure,
                          double milliseconds, std::string& error) {
  run.ok = status == 0;
  run.error = failure;
  run.milliseconds = milliseconds;
  return addPhoto(run, error);
}

// Call it after the last photo: the index is built from the rows gathered so far.
bool ReportWriter::finish(const RunTotals& totals, std::string& error) {
  std::string page = pageHead("ocumend report");
  page += "<h1>ocumend report</h1>\n";
  int eyesSeen = 0, eyesTreated = 0, noDiagnosis = 0;
  std::map<std::string, int> reasons;
  for (const Row& r : rows_) {
    // Failed photos add nothing to the sums but keep their row in the photo table.
    if (!r.ok) continue;
    eyesSeen += r.eyesSeen;
    eyesTreated += r.eyesTreated;
    noDiagnosis += r.noDiagnosis;
    for (const auto& [k, n] : r.reasons) reasons[k] += n;
  }
  // The totals come from the caller, except the eyes seen, which are summed from the rows.
  page += "<h2>Totals</h2>\n<table id=\"totals\">"
          "<tr><th>photos</th><td class=\"num\" id=\"total-photos\">" + std::to_string(totals.files) +
          "</td></tr><tr><th>faces</th><td class=\"num\" id=\"total-faces\">" +
          std::to_string(totals.faces) +
          "</td></tr><tr><th>eyes seen</th><td class=\"num\" id=\"total-eyes-seen\">" +
          std::to_string(eyesSeen) +
          "</td></tr><tr><th>eyes treated</th><td class=\"num\" id=\"total-eyes-treated\">" +
          std::to_string(totals.eyesTreated) +
          "</td></tr><tr><th>failures</th><td class=\"num\" id=\"total-failures\">" +
          std::to_string(totals.failures) + "</td></tr>";
  if (totals.skipped > 0)
    page += "<tr><th>skipped (no landmarks)</th><td class=\"num\" id=\"total-skipped\">" +
            std::to_string(totals.skipped) + "</td></tr>";
  page += "</table>\n";
  // The caller's count and the rows' count are reached separately, so a difference is shown
  // instead of one being picked silently.
  if (eyesTreated != totals.eyesTreated)
    page += "<div class=\"missing\">The photo rows count " + std::to_string(eyesTreated) +
            " treated eyes.</div>\n";
  page += "<h3>Eyes not treated, by the first check that failed</h3>\n<table id=\"refused\">"
          "<tr><th>check</th><th>eyes</th></tr>";
  for (const auto& [k, n] : reasons)
    page += "<tr><td>" + esc(k) + "</td><td class=\"num\" data-check=\"" + esc(k) + "\">" +
            std::to_string(n) + "</td></tr>";
  // The word none appears only if there is neither a failed check nor an eye without a diagnosis.
  if (reasons.empty() && noDiagnosis == 0) page += "<tr><td colspan=\"2\"><i>none</i></td></tr>";
  if (noDiagnosis > 0)
    page += "<tr><td><i>no diagnosis in the log</i></td><td class=\"num\">" +
            std::to_string(noDiagnosis) + "</td></tr>";
  page += "</table>\n";

  // The place where each copy of the index gets its own photo table. Text may be added to the page
  // after this point, but nothing before it may change.
  const size_t photosAt = page.size();
  // The configuration in force, so that two reports can be compared side by side.
  page += "<h2>Configuration</h2>\n<p id=\"config-path\">" + esc(configPath_) + "</p>\n";
  std::vector<uint8_t> bytes;
  std::string unread;
  std::string shownConfig;
  // The read is bounded by configLimit_. On failure the reason takes the place of the text and the
  // report is still written.
  if (ocu_tools::readInputFile(configPath_, configLimit_, bytes, unread))
    shownConfig.assign(bytes.begin(), bytes.end());
  else
    shownConfig = "(not shown: " + unread + ")";
  // Swapping with an empty vector releases the memory, which clear would not have to do.
  std::vector<uint8_t>().swap(bytes);
  // Indents the JSON by two and sorts its keys, so files that differ in layout or key order look
  // the same. Text that does not parse, the not-shown message included, throws before the
  // assignment and stays as it was.
  try {
    shownConfig = nlohmann::json::parse(shownConfig).dump(2);
  } catch (const std::exception&) {
    // Shown as it is: the library read the same bytes.
  }
  page += "<pre id=\"config\">" + esc(shownConfig) + "</pre>\n<p>The library's debug level: " +
          std::to_string(debugLevel_) + "</p>\n</body></html>\n";

  // Sorting without scripts: one copy of the index per column, each header a link to the copy
  // sorted by it (photo names keep the order of the run).
  struct Order {
    // The file names must match isTopFile, or the next run takes them for foreign files.
    const char* file;
    const char* header;
    // An empty function keeps the order of the run.
    std::function<bool(const Row&, const Row&)> before;
  };
  // Numbers sort from high to low, methods by name, and failed photos come before those that
  // worked. Each comparison is false for equal rows, as the sort requires.
  const Order orders[] = {
      {"index.html", "photo", nullptr},
      {"index-faces.html", "faces", [](const Row& a, const Row& b) { return a.faces > b.faces; }},
      {"index-treated.html", "eyes treated",
       [](const Row& a, const Row& b) { return a.eyesTreated > b.eyesTreated; }},
      {"index-method.html", "de-red method",
       [](const Row& a, const Row& b) { return a.method < b.method; }},
      {"index-time.html", "time (ms)",
       [](const Row& a, const Row& b) { return a.milliseconds > b.milliseconds; }},
      {"index-result.html", "result", [](const Row& a, const Row& b) { return !a.ok && b.ok; }},
  };
  for (const Order& order : orders) {
    // Pointers into rows_, so sorting moves no row and rows_ keeps the order of the run for the
    // next copy.
    std::vector<const Row*> sorted;
    for (const Row& r : rows_) sorted.push_back(&r);
    // The stable sort leaves equal rows in the order of the run: face counts of 1, 3, 1 give the
    // 3, then the first photo, then the third.
    if (order.before)
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](const Row* a, const Row* b) { return order.before(*a, *b); });
    std::string table = "<h2>Photos</h2>\n<table id=\"photos\"><tr>";
    // The column in force is found by comparing addresses and gets the arrow, so both loops must
    // run over the same array by reference.
    for (const Order& o : orders)
      table += std::string("<th><a href=\"") + o.file + "\">" + o.header + "</a>" +
               (&o == &order ? " &#9660;" : "") + "</th>";
    table += "</tr>\n";
    for (const Row* r : sorted) {
      // Links are relative to the report's top folder, so the whole folder can be moved.
      table += "<tr class=\"photo-row\"><td><a href=\"" + href(r->folder + "/page.html") + "\">";
      if (r->thumb)
        table += "<img src=\"" + href(r->folder + "/thumb.png") + "\" alt=\"thumbnail\"><br>";
      table += esc(fs::path(r->input).filename().string()) + "</a></td><td class=\"num\">" +
               std::to_string(r->faces) + "</td><td class=\"num\">" +
               std::to_string(r->eyesTreated) + "</td><td>" +
               (r->method.empty() ? std::string("-") : esc(r->method)) +
               "</td><td class=\"num\">" + fixed(r->milliseconds, 1) + "</td><td>" +
               (r->ok ? std::string("ok") : "<span class=\"fail\">" + esc(r->error) + "</span>") +
               "</td></tr>\n";
    }
    table += "</table>\n";
    // The table goes into a fresh copy; put into page itself, the tables of the earlier orders
    // would pile up.
    std::string copy = page;
    copy.insert(photosAt, table);
    if (!writeText((fs::path(dir_) / order.file).string(), copy, error)) return false;
  }
  return true;
}

}  // namespace ocu_report
