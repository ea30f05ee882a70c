/*
 * Carries what a re-encoded JPEG must keep from its source beyond the picture: the EXIF thumbnail,
 * the bytes after the first image, and the multi-picture offsets that point into them. The find
 * functions check the TIFF tables inside a segment body and return field positions counted from
 * the TIFF start, which the rewriting functions then patch in the structure's own byte order.
 * keepJpegExtras drives it all in a fixed order: the thumbnail is renewed first because that
 * changes the length of the first image, then the trailing bytes are appended, and last the
 * offsets are recomputed from the final lengths. A structure that fails a check is left as it was.
 */
#include "common/jpeg_extras.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/jpeg_thumbnail.h"

namespace ocu_tools {
namespace {

// Reads and writes of a TIFF structure in its own byte order, every one checked against its size.
struct Tiff {
  uint8_t* d;
  size_t n;
  bool little;

  // Subtracting after the first test keeps a huge `at` or `bytes` from wrapping round. The
  // accessors below do no checking of their own, so a caller proves the range first, through this
  // or through readIfd.
  bool has(size_t at, size_t bytes) const { return at <= n && bytes <= n - at; }
  uint32_t u16(size_t at) const {
    return little ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 : uint32_t(d[at]) << 8 | uint32_t(d[at + 1]);
  }
  uint32_t u32(size_t at) const {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  void put16(size_t at, uint32_t v) {
    d[at + (little ? 0 : 1)] = uint8_t(v);
    d[at + (little ? 1 : 0)] = uint8_t(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    // The low half goes first in little-endian order and last in big-endian: 0x00012345 in
    // big-endian puts 0x0001 at `at` and 0x2345 at `at` + 2.
    put16(at + (little ? 0 : 2), v & 0xFFFF);
    put16(at + (little ? 2 : 0), v >> 16);
  }
};

constexpr size_t kEntry = 12;
constexpr uint32_t kShort = 3, kLong = 4, kUndefined = 7;

// The byte order of a TIFF header at the start of `t`; false when it is none.
bool tiffHeader(Tiff& t) {
  if (t.n < 8) return false;
  if (t.d[0] == 'I' && t.d[1] == 'I') t.little = true;
  else if (t.d[0] == 'M' && t.d[1] == 'M') t.little = false;
  else return false;
  return t.u16(2) == 42;
}

// An IFD whose count and entries, and the next-IFD offset after them, lie inside the structure
// and after its header: [at, end) is its table.
struct Ifd {
  size_t at = 0, count = 0;
  // An entry is 12 bytes: tag (2), type (2), count (4), then the value or its offset (4). With
  // `at` 8 and count 2, the entries start at 10 and 22, the next-IFD offset is at 34 and end() is
  // 38.
  size_t entry(size_t i) const { return at + 2 + i * kEntry; }
  size_t end() const { return at + 2 + count * kEntry + 4; }
};

// Once this returns true, the fields of each entry and the next-IFD offset can be read without
// further checks. An offset of 0, which means no IFD, fails the first test.
bool readIfd(const Tiff& t, uint32_t at, Ifd& ifd) {
  if (at < 8 || !t.has(at, 2)) return false;
  ifd.at = at;
  ifd.count = t.u16(at);
  return t.has(at + 2, ifd.count * kEntry + 4);
}

// The value of a SHORT or LONG entry of count 1, and whether it is a SHORT.
bool oneNumber(const Tiff& t, size_t e, uint32_t& value, bool& isShort) {
  const uint32_t type = t.u16(e + 2);
  if (t.u32(e + 4) != 1 || (type != kShort && type != kLong)) return false;
  isShort = type == kShort;
  // A SHORT fills only the first two bytes of the value field, so reading four in big-endian order
  // would give the number shifted up by 16 bits.
  value = isShort ? t.u16(e + 8) : t.u32(e + 8);
  return true;
}

// Ranges are half-open, so ones that merely touch, such as [8, 38) and [38, 60), do not overlap.
bool overlaps(size_t a0, size_t a1, size_t b0, size_t b1) { return a0 < b1 && b0 < a1; }

// True for an empty range as well, so a thumbnail that ends its segment counts as having nothing
// behind it.
bool onlyPadding(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0x00 || b == 0xFF; });
}

const uint8_t kExif[kExifHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t kMpf[kMpfHeaderSize] = {'M', 'P', 'F', 0};

bool starts(const uint8_t* data, size_t size, const uint8_t* prefix, size_t n) {
  return size >= n && std::memcmp(data, prefix, n) == 0;
}

}  // namespace

// Walks the marker segments after SOI and stops at the scan, at EOI or at the first malformed
// byte, returning what it found up to there. It does not search past garbage for another marker.
std::vector<JpegSegment> headerSegments(const uint8_t* data, size_t size) {
  std::vector<JpegSegment> out;
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return out;
  size_t i = 2;
  while (i < size && data[i] == 0xFF) {
    size_t m = i;
    while (m < size && data[m] == 0xFF) ++m;  // fill bytes
    if (m >= size) break;
    const uint8_t marker = data[m];
    if (marker == 0xDA || marker == 0xD9 || marker == 0xD8 || marker == 0x00) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i = m + 1;
      continue;
    }
    if (m + 3 > size) break;
    const size_t len = size_t(data[m + 1]) << 8 | data[m + 2];
    // The length counts its own two bytes but not the marker, and the segment must end within the
    // data.
    if (len < 2 || len > size - m - 1) break;
    // With the marker code at m = 3 and a length of 16, the segment starts at 2, its 14-byte body
    // at 6, and the next marker is looked for at 20. Extra fill bytes before the last 0xFF stay
    // outside the segment.
    out.push_back({marker, m - 1, m + 3, len - 2});
    i = m + 1 + len;
  }
  return out;
}

// `place` may be partly filled when this returns false and is meaningful only after true. The cast
// drops const because Tiff also serves writers; nothing is written here.
bool findExifThumbnail(const uint8_t* body, size_t size, ExifThumbnailPlace& place) {
  if (!starts(body, size, kExif, kExifHeaderSize)) return false;
  Tiff t{const_cast<uint8_t*>(body) + kExifHeaderSize, size - kExifHeaderSize, false};
  Ifd ifd0, ifd1;
  if (!tiffHeader(t) || !readIfd(t, t.u32(4), ifd0)) return false;
  const uint32_t next = t.u32(ifd0.end() - 4);
  if (next == 0 || !readIfd(t, next, ifd1) || overlaps(ifd0.at, ifd0.end(), ifd1.at, ifd1.end()))
    return false;
  bool haveOffset = false, haveLength = false;
  uint32_t offset = 0, length = 0;
  // The first usable entry of each tag wins. The position and width of the value field are kept so
  // that exifWithThumbnail can patch the same field later.
  for (size_t i = 0; i < ifd1.count; ++i) {
    const size_t e = ifd1.entry(i);
    const uint32_t tag = t.u16(e);
    if (tag == 0x0201 && !haveOffset)
      haveOffset = oneNumber(t, e, offset, place.offsetShort), place.offsetField = e + 8;
    else if (tag == 0x0202 && !haveLength)
      haveLength = oneNumber(t, e, length, place.lengthShort), place.lengthField = e + 8;
  }
  if (!haveOffset || !haveLength || offset < 8 || length < 4 || !t.has(offset, length)) return false;
  // The thumbnail's bytes get replaced or zeroed later, so a range that shares bytes with either
  // table would destroy the entries being patched.
  if (overlaps(offset, offset + length, ifd0.at, ifd0.end()) ||
      overlaps(offset, offset + length, ifd1.at, ifd1.end()))
    return false;
  if (t.d[offset] != 0xFF || t.d[offset + 1] != 0xD8) return false;
  place.little = t.little;
  place.offset = offset;
  place.length = length;
  return true;
}

// Returns a new Exif body holding `thumbnail`, or an empty vector when it cannot fit. `place` must
// come from findExifThumbnail on the same body, since its offsets are used unchecked.
std::vector<uint8_t> exifWithThumbnail(const uint8_t* body, size_t size,
                                       const ExifThumbnailPlace& place,
                                       const std::vector<uint8_t>& thumbnail) {
  const uint8_t* tiff = body + kExifHeaderSize;
  const size_t n = size - kExifHeaderSize;
  const size_t oldEnd = place.offset + place.length;
  std::vector<uint8_t> out(body, body + kExifHeaderSize);
  size_t offset = place.offset;
  if (onlyPadding(tiff + oldEnd, n - oldEnd)) {
    // Nothing behind the old thumbnail that an offset could point at: it is replaced where it is.
    out.insert(out.end(), tiff, tiff + place.offset);
    out.insert(out.end(), thumbnail.begin(), thumbnail.end());
    out.insert(out.end(), tiff + oldEnd, tiff + n);
  } else {
    // Other values may lie behind the old thumbnail, and offsets elsewhere in the structure may
    // point at them, so no existing byte may shift. The old picture is blanked, and the new one
    // goes into its space if it fits or else at the end.
    out.insert(out.end(), tiff, tiff + n);
    uint8_t* old = &out[kExifHeaderSize + place.offset];
    std::fill(old, old + place.length, uint8_t{0});
    if (thumbnail.size() > place.length) {
      // The Exif header is 6 bytes, so an even size of `out` is also an even offset from the TIFF
      // start.
      if (out.size() & 1) out.push_back(0);  // TIFF values start on a word boundary
      offset = out.size() - kExifHeaderSize;
      out.insert(out.end(), thumbnail.begin(), thumbnail.end());
    } else {
      std::copy(thumbnail.begin(), thumbnail.end(), out.begin() + std::ptrdiff_t(kExifHeaderSize + offset));
    }
  }
  if (out.size() > kMaxSegmentBody) return {};
  // Made only after the last insertion, because growing `out` can move its buffer.
  Tiff t{out.data() + kExifHeaderSize, out.size() - kExifHeaderSize, place.little};
  // The entry's type is not rewritten, so a SHORT field cannot take an offset or length above
  // 65535.
  if ((place.offsetShort && offset > 0xFFFF) || (place.lengthShort && thumbnail.size() > 0xFFFF))
    return {};
  if (place.offsetShort) t.put16(place.offsetField, uint32_t(offset));
  else t.put32(place.offsetField, uint32_t(offset));
  if (place.lengthShort) t.put16(place.lengthField, uint32_t(thumbnail.size()));
  else t.put32(place.lengthField, uint32_t(thumbnail.size()));
  return out;
}

bool findMpfIndex(const uint8_t* body, size_t size, MpfIndex& index) {
  if (!starts(body, size, kMpf, kMpfHeaderSize)) return false;
  Tiff t{const_cast<uint8_t*>(body) + kMpfHeaderSize, size - kMpfHeaderSize, false};
  Ifd ifd;
  if (!tiffHeader(t) || !readIfd(t, t.u32(4), ifd)) return false;
  for (size_t i = 0; i < ifd.count; ++i) {
    const size_t e = ifd.entry(i);
    if (t.u16(e) != 0xB002) continue;
    const uint32_t count = t.u32(e + 4);
    // The table of 16-byte entries lies outside the IFD (it is longer than four bytes).
    if (t.u16(e + 2) != kUndefined || count == 0 || count % 16 != 0) return false;
    const uint32_t at = t.u32(e + 8);
    // The table must not share bytes with the IFD, since relocateMpf writes into it.
    if (at < 8 || !t.has(at, count) || overlaps(at, size_t(at) + count, ifd.at, ifd.end())) return false;
    index.little = t.little;
    index.entries.clear();
    for (size_t k = 0; k < count / 16; ++k) {
      // Bytes 4 to 7 of an entry hold the image's size and bytes 8 to 11 its offset. A table at 50
      // with count 32 gives fields at 54 and 58, then 70 and 74.
      const size_t p = at + 16 * k;
      index.entries.push_back({p + 4, p + 8, t.u32(p + 4), t.u32(p + 8)});
    }
    return true;
  }
  return false;
}

namespace {

// The first APP2 segment of a file's header with an MP Entry table; its TIFF start, absolute.
bool mpfSegment(const uint8_t* data, size_t size, size_t& tiffAt, MpfIndex& index) {
  for (const JpegSegment& s : headerSegments(data, size))
    if (s.marker == 0xE2 && findMpfIndex(data + s.bodyAt, s.bodySize, index)) {
      tiffAt = s.bodyAt + kMpfHeaderSize;
      return true;
    }
  return false;
}

}  // namespace

// Expects the bytes after the first image to be in `out` already, copied unchanged to outImageEnd.
// Returns how many offsets were written, and 0 if either file has no index or the entry counts
// differ.
int relocateMpf(const std::vector<uint8_t>& in, size_t inImageEnd, std::vector<uint8_t>& out,
                size_t outImageEnd) {
  size_t inTiff = 0, outTiff = 0;
  MpfIndex inIndex, outIndex;
  if (!mpfSegment(in.data(), std::min(inImageEnd, in.size()), inTiff, inIndex) ||
      !mpfSegment(out.data(), std::min(outImageEnd, out.size()), outTiff, outIndex) ||
      inIndex.entries.size() != outIndex.entries.size())
    return 0;
  Tiff t{out.data() + outTiff, out.size() - outTiff, outIndex.little};
  int moved = 0;
  for (size_t k = 0; k < outIndex.entries.size(); ++k) {
    const MpfEntry& e = outIndex.entries[k];
    if (e.offset == 0) {  // the first image: the one rewritten
      if (outImageEnd <= 0xFFFFFFFFu) t.put32(e.sizeField, uint32_t(outImageEnd));
      continue;
    }
    const size_t at = inTiff + inIndex.entries[k].offset;
    if (at < inImageEnd || at >= in.size()) continue;  // not in the data after the first image
    // Offsets count from the TIFF start of the index, which may itself have moved. With inTiff 100
    // and offset 4900 the image is at 5000; if the first image ended at 4800 and now ends at 5300,
    // it is at 5500, and with outTiff 120 the new offset is 5380.
    const size_t now = at - inImageEnd + outImageEnd;
    if (now < outTiff || now - outTiff > 0xFFFFFFFFu) continue;
    t.put32(e.offsetField, uint32_t(now - outTiff));
    ++moved;
  }
  return moved;
}

namespace {

// The first APP1 Exif segment of the header.
const JpegSegment* exifSegment(const std::vector<uint8_t>& file, const std::vector<JpegSegment>& segs) {
  for (const JpegSegment& s : segs)
    if (s.marker == 0xE1 && starts(file.data() + s.bodyAt, s.bodySize, kExif, kExifHeaderSize)) return &s;
  return nullptr;
}

constexpr int kCoarserSteps = 12;  // 1.25^12: steps 14.6 times the old ones

void renewThumbnail(std::vector<uint8_t>& out, JpegExtras& report) {
  const std::vector<JpegSegment> segs = headerSegments(out.data(), out.size());
  const JpegSegment* seg = exifSegment(out, segs);
  ExifThumbnailPlace place;
  if (!seg || !findExifThumbnail(out.data() + seg->bodyAt, seg->bodySize, place)) return;
  const uint8_t* old = out.data() + seg->bodyAt + kExifHeaderSize + place.offset;
  const std::string kept = "the EXIF thumbnail is kept as it was (it still shows the untreated photo): ";
  ThumbnailCoding coding;
  std::vector<uint8_t> rgb;
  std::string why;
  if (!readThumbnailCoding(old, place.length, coding, why) ||
      !thumbnailPixels(out.data(), out.size(), coding.width, coding.height, rgb, why)) {
    report.notes.push_back(kept + why);
    return;
  }
  std::vector<uint8_t> body;
  int coarser = 0;
  // Step 0 is tried first, and each further one is coarser, until the body fits or step 12 has
  // failed too. Only an empty body leads to another try; an encoding error ends the attempt, with
  // the old thumbnail kept and a note added.
  for (;; ++coarser) {
    std::vector<uint8_t> thumb;
    if (!encodeThumbnail(rgb, coding, coarser, thumb, why)) {
      report.notes.push_back(kept + why);
      return;
    }
    body = exifWithThumbnail(out.data() + seg->bodyAt, seg->bodySize, place, thumb);
    if (!body.empty()) break;
    if (coarser == kCoarserSteps) {
      report.notes.push_back(kept + "a new one does not fit in its 64 KB segment");
      return;
    }
  }
  if (coarser > 0)
    report.notes.push_back("the EXIF thumbnail was made again with quantisation steps " +
                           std::to_string(std::lround(100 * std::pow(1.25, coarser))) +
                           " % of its own to fit in its 64 KB segment");
  // The segment length includes its own two bytes: a body of 1000 bytes is written as 1002, or
  // 0x03 0xEA.
  const uint8_t head[4] = {0xFF, 0xE1, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
  std::vector<uint8_t> segment(head, head + 4);
  segment.insert(segment.end(), body.begin(), body.end());
  const size_t at = seg->at, end = seg->end();
  // `body` is a separate copy, so the old segment can be erased before the new one goes in at the
  // same position, which keeps the order of the header's segments.
  out.erase(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(end));
  out.insert(out.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
  report.thumbnailRenewed = true;
}

}  // namespace

void keepJpegExtras(const std::vector<uint8_t>& in, size_t inImageEnd, std::vector<uint8_t>& out,
                    JpegExtras& report) {
  report = JpegExtras();
  renewThumbnail(out, report);
  // Taken after the thumbnail step and before the append, so it is the true end of the first image
  // in `out`.
  const size_t outImageEnd = out.size();
  if (inImageEnd < in.size()) {
    out.insert(out.end(), in.begin() + std::ptrdiff_t(inImageEnd), in.end());
    report.trailerBytes = in.size() - inImageEnd;
  }
  // Runs even when no bytes were appended, since the first image's own size entry still has to be
  // updated.
  report.mpfOffsetsMoved = relocateMpf(in, inImageEnd, out, outImageEnd);
}

}  // namespace ocu_tools
