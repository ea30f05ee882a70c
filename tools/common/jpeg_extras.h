// What a camera or a phone keeps in a JPEG file besides its picture, carried over when the
// picture is rewritten: the EXIF thumbnail, made again from the treated picture so that galleries
// and file browsers do not show the red eyes the photo no longer has, and the data after the
// picture's end-of-image marker (MPF secondary images such as depth and gain maps or previews, a
// motion photo's video), copied byte for byte, with the MPF index moved to where its images now
// are.
//
// The file is untrusted: every offset and count is checked against its segment before it is
// read or written, and a structure that does not check out is left exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ocu_tools {

// A marker segment before the first scan: its marker (0xE1 for APP1), where its 0xFF byte is,
// and where its body (after the two length bytes) lies.
struct JpegSegment {
  uint8_t marker = 0;
  size_t at = 0;
  size_t bodyAt = 0;
  size_t bodySize = 0;
  size_t end() const { return bodyAt + bodySize; }
};

// The segments from SOI up to the first scan, in file order; the walk stops at anything that is
// not a whole segment.
std::vector<JpegSegment> headerSegments(const uint8_t* data, size_t size);

// Where the body of an APP1 segment ("Exif\0\0" and a TIFF structure) keeps its JPEG thumbnail
// (IFD1's JPEGInterchangeFormat 0x0201 and JPEGInterchangeFormatLength 0x0202). Offsets count
// from the TIFF structure's start, as the tags do.
struct ExifThumbnailPlace {
  bool little = false;      // byte order of the TIFF structure
  size_t offsetField = 0;   // where the value of 0x0201 is, from the TIFF start
  size_t lengthField = 0;   // of 0x0202
  bool offsetShort = false, lengthShort = false;  // SHORT values rather than LONG
  size_t offset = 0;        // the thumbnail, from the TIFF start
  size_t length = 0;
};

constexpr size_t kExifHeaderSize = 6;             // "Exif\0\0"
constexpr size_t kMaxSegmentBody = 0xFFFF - 2;    // a segment's length counts its two bytes

// Whether the body holds a JPEG thumbnail whose place checks out: inside the TIFF structure,
// starting with SOI, clear of the IFD0 and IFD1 tables.
bool findExifThumbnail(const uint8_t* body, size_t size, ExifThumbnailPlace& place);

// The body with `thumbnail` in place of the one at `place`, every other byte as it was. A
// thumbnail that ends the structure (or is followed by padding only) is replaced where it is; one
// with data behind it is written over the old one when it fits in its room and appended at the
// end otherwise, the old bytes zeroed. Empty when the result does not fit in one segment.
std::vector<uint8_t> exifWithThumbnail(const uint8_t* body, size_t size,
                                       const ExifThumbnailPlace& place,
                                       const std::vector<uint8_t>& thumbnail);

// The MP Entry table of an APP2 "MPF\0" body: one entry per image, its size and its offset
// (from the MPF TIFF structure's start; 0 for the first image, the one the segment is in).
struct MpfEntry {
  size_t sizeField = 0;    // from the TIFF start
  size_t offsetField = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};
struct MpfIndex {
  bool little = false;
  std::vector<MpfEntry> entries;
};
constexpr size_t kMpfHeaderSize = 4;  // "MPF\0"

bool findMpfIndex(const uint8_t* body, size_t size, MpfIndex& index);

// `out` holds a new first image in [0, outImageEnd) followed by the bytes of `in` after its
// first image's end `inImageEnd`. Rewrites the MP Entries of out's MPF segment: the first
// image's size, and every offset that pointed after the old first image, moved with it. Returns
// how many offsets moved.
int relocateMpf(const std::vector<uint8_t>& in, size_t inImageEnd, std::vector<uint8_t>& out,
                size_t outImageEnd);

// What keepJpegExtras did.
struct JpegExtras {
  bool thumbnailRenewed = false;
  size_t trailerBytes = 0;
  int mpfOffsetsMoved = 0;
  std::vector<std::string> notes;  // warnings for the user: a thumbnail kept, a quality lowered
};

// Completes `out`, a rewritten first image of `in` (whose first image ends at `inImageEnd`):
// its EXIF thumbnail made again from it, the input's bytes after its first image appended, the
// MPF index moved.
void keepJpegExtras(const std::vector<uint8_t>& in, size_t inImageEnd, std::vector<uint8_t>& out,
                    JpegExtras& report);

}  // namespace ocu_tools
