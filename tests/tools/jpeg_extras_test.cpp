// The EXIF thumbnail and MPF index of a JPEG file, read and rewritten on hand-built segments:
// every structure that does not check out is left alone, a thumbnail is put back with every
// other byte where it was, the MP Entries move with the first image, and a new thumbnail keeps
// the old one's size, tables and sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/jpeg_extras.h"
#include "common/jpeg_thumbnail.h"
#include "support/phone_jpeg.h"

using namespace ocu_tools;
using ocu_test::Bytes;

namespace {

// A small JPEG standing in for a thumbnail: SOI, some bytes, EOI.
Bytes fakeThumb(size_t n, uint8_t fill) {
  Bytes b(n, fill);
  b[0] = 0xFF, b[1] = 0xD8, b[n - 2] = 0xFF, b[n - 1] = 0xD9;
  return b;
}

Bytes noisyRgb(int w, int h, uint32_t seed) {
  Bytes rgb(size_t(w) * size_t(h) * 3);
  for (auto& v : rgb) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  return rgb;
}

uint32_t tiffValue(const Bytes& body, size_t field, bool little) {
  return ocu_test::Endian{little}.r32(body.data() + kExifHeaderSize + field);
}

}  // namespace

TEST(JpegExtras, HeaderSegmentsStopAtTheFirstScanOrAnyCut) {
  const Bytes app1 = ocu_test::segment(0xE1, Bytes(10, 1)), app2 = ocu_test::segment(0xE2, Bytes(3, 2));
  Bytes f = ocu_test::join({0xFF, 0xD8}, app1);
  f.insert(f.end(), {0xFF, 0xFF});  // fill bytes before a marker
  f.insert(f.end(), app2.begin(), app2.end());
  f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 2, 3, 4, 5, 6, 0xFF, 0xE3, 0, 4, 0, 0});
  const std::vector<JpegSegment> segs = headerSegments(f.data(), f.size());
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].marker, 0xE1);
  EXPECT_EQ(segs[0].at, 2u);
  EXPECT_EQ(segs[0].bodySize, 10u);
  EXPECT_EQ(segs[1].marker, 0xE2);
  EXPECT_EQ(segs[1].at, 2 + app1.size() + 2);  // the last 0xFF before the marker
  EXPECT_EQ(segs[1].end(), 2 + app1.size() + 2 + app2.size());
  // A length running past the end, and a first byte that is no marker, end the walk.
  for (size_t cut = 2; cut < 2 + app1.size(); ++cut)
    EXPECT_TRUE(headerSegments(f.data(), cut).empty()) << cut;
  EXPECT_TRUE(headerSegments(f.data() + 1, f.size() - 1).empty());
}

// A valid body in both byte orders, then one fault at a time: each must be refused, and no read
// may leave the body (the sanitizers watch).
TEST(JpegExtras, ExifThumbnailIsFoundOnlyWhereItsPlaceChecksOut) {
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const ocu_test::Endian e{little};
    const Bytes thumb = fakeThumb(100, 7);
    const Bytes good = ocu_test::exifBody(little, 6, thumb);
    ExifThumbnailPlace place;
    ASSERT_TRUE(findExifThumbnail(good.data(), good.size(), place));
    const size_t ifd1 = 8 + 2 + 12 + 4, data = ifd1 + 2 + 36 + 4;
    EXPECT_EQ(place.offset, data);
    EXPECT_EQ(place.length, thumb.size());
    EXPECT_EQ(place.offsetField, ifd1 + 2 + 12 + 8);
    EXPECT_EQ(place.lengthField, ifd1 + 2 + 24 + 8);
    EXPECT_FALSE(place.offsetShort || place.lengthShort);

    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
      Bytes n;
      e.u32(n, v);
      std::copy(n.begin(), n.end(), b.begin() + std::ptrdiff_t(kExifHeaderSize + at));
    };
    auto put16 = [&](Bytes& b, size_t at, uint32_t v) {
      Bytes n;
      e.u16(n, v);
      std::copy(n.begin(), n.end(), b.begin() + std::ptrdiff_t(kExifHeaderSize + at));
    };
    const size_t offsetValue = ifd1 + 2 + 12 + 8, lengthValue = ifd1 + 2 + 24 + 8;
    const struct {
      const char* name;
      std::function<void(Bytes&)> spoil;
    } faults[] = {
        {"no Exif prefix", [](Bytes& b) { b[4] = 'g'; }},
        {"no byte order", [](Bytes& b) { b[6] = 'X'; }},
        {"not 42", [&](Bytes& b) { put16(b, 2, 43); }},
        {"IFD0 past the end", [&](Bytes& b) { put32(b, 4, 0xFFFFFFF0); }},
        {"IFD0 inside the header", [&](Bytes& b) { put32(b, 4, 4); }},
        {"IFD0 count past the end", [&](Bytes& b) { put16(b, 8, 0xFFFF); }},
        {"no IFD1", [&](Bytes& b) { put32(b, ifd1 - 4, 0); }},
        {"IFD1 past the end", [&](Bytes& b) { put32(b, ifd1 - 4, uint32_t(b.size())); }},
        {"IFD1 is IFD0", [&](Bytes& b) { put32(b, ifd1 - 4, 8); }},
        {"IFD1 count past the end", [&](Bytes& b) { put16(b, ifd1, 0x4000); }},
        {"offset of type ASCII", [&](Bytes& b) { put16(b, offsetValue - 6, 2); }},
        {"length of count 2", [&](Bytes& b) { put32(b, lengthValue - 4, 2); }},
        {"offset wraps", [&](Bytes& b) { put32(b, offsetValue, 0xFFFFFFF0); }},
        {"length past the end", [&](Bytes& b) { put32(b, lengthValue, uint32_t(thumb.size() + 1)); }},
        {"length wraps", [&](Bytes& b) { put32(b, lengthValue, 0xFFFFFFFF); }},
        {"thumbnail over IFD1", [&](Bytes& b) { put32(b, offsetValue, uint32_t(ifd1)); }},
        {"thumbnail in the header", [&](Bytes& b) { put32(b, offsetValue, 2); }},
        {"no SOI", [&](Bytes& b) { b[kExifHeaderSize + data] = 0; }},
    };
    for (const auto& f : faults) {
      Bytes b = good;
      f.spoil(b);
      EXPECT_FALSE(findExifThumbnail(b.data(), b.size(), place)) << f.name;
    }
    // Cut anywhere before the thumbnail's end: refused, never read past the cut.
    for (size_t cut = 0; cut < good.size(); ++cut) {
      const Bytes b(good.begin(), good.begin() + std::ptrdiff_t(cut));
      EXPECT_FALSE(findExifThumbnail(b.data(), b.size(), place)) << cut;
    }
    // SHORT values are read, and written back as SHORT.
    Bytes shorts = good;
    put16(shorts, offsetValue - 6, 3);
    put16(shorts, offsetValue, uint32_t(data));
    put16(shorts, offsetValue + 2, 0);
    ASSERT_TRUE(findExifThumbnail(shorts.data(), shorts.size(), place));
    EXPECT_TRUE(place.offsetShort);
    EXPECT_EQ(place.offset, data);
    const Bytes redone = exifWithThumbnail(shorts.data(), shorts.size(), place, fakeThumb(50, 9));
    ASSERT_FALSE(redone.empty());
    ASSERT_TRUE(findExifThumbnail(redone.data(), redone.size(), place));
    EXPECT_EQ(place.offset, data);
    EXPECT_EQ(place.length, 50u);
  }
}

// The three places a new thumbnail goes, and the one it cannot go.
TEST(JpegExtras, NewThumbnailKeepsEveryOtherExifByteWhereItWas) {
  const Bytes old = fakeThumb(300, 7), small = fakeThumb(120, 8), large = fakeThumb(900, 9);
  const Bytes behind = {'d', 'a', 't', 'a', ' ', 'a', 'f', 't', 'e', 'r'};
  struct Case {
    const char* name;
    Bytes after;     // what follows the old thumbnail
    const Bytes* thumb;
    bool moves;      // the new thumbnail is appended at the end
  };
  const Case cases[] = {
      {"last, larger", {}, &large, false},
      {"last, smaller, padding kept", Bytes(40, 0), &small, false},
      {"data behind, smaller: in its room", behind, &small, false},
      {"data behind, larger: appended", behind, &large, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes body = ocu_test::exifBody(true, 1, old, {}, c.after);
    ExifThumbnailPlace place;
    ASSERT_TRUE(findExifThumbnail(body.data(), body.size(), place));
    const Bytes out = exifWithThumbnail(body.data(), body.size(), place, *c.thumb);
    ASSERT_FALSE(out.empty());
    const size_t at = kExifHeaderSize + place.offset;
    // Up to the thumbnail, every byte but the two values.
    for (size_t i = 0; i < at; ++i) {
      const size_t f = i - kExifHeaderSize;
      if (i >= kExifHeaderSize && ((f >= place.offsetField && f < place.offsetField + 4) ||
                                   (f >= place.lengthField && f < place.lengthField + 4)))
        continue;
      ASSERT_EQ(out[i], body[i]) << i;
    }
    const uint32_t offset = tiffValue(out, place.offsetField, true);
    EXPECT_EQ(tiffValue(out, place.lengthField, true), c.thumb->size());
    ASSERT_LE(kExifHeaderSize + offset + c.thumb->size(), out.size());
    EXPECT_TRUE(std::equal(c.thumb->begin(), c.thumb->end(), out.begin() + std::ptrdiff_t(kExifHeaderSize + offset)));
    if (c.after == behind) {
      // The data behind stays at its offset, the old thumbnail's room holds no old byte.
      EXPECT_TRUE(std::equal(behind.begin(), behind.end(), out.begin() + std::ptrdiff_t(at + old.size())));
      EXPECT_EQ(offset != place.offset, c.moves);
      EXPECT_EQ(offset % 2, 0u);
      const size_t oldBytesLeft = size_t(std::count(out.begin() + std::ptrdiff_t(at),
                                                    out.begin() + std::ptrdiff_t(at + old.size()), uint8_t{7}));
      EXPECT_EQ(oldBytesLeft, 0u);
    } else {
      EXPECT_EQ(offset, place.offset);
      EXPECT_EQ(out.size(), body.size() - old.size() + c.thumb->size());
      EXPECT_TRUE(std::equal(c.after.begin(), c.after.end(), out.end() - std::ptrdiff_t(c.after.size())));
    }
  }
  // A body that would pass 64 KB is refused.
  const Bytes body = ocu_test::exifBody(false, 1, old, Bytes(65000, 3));
  ExifThumbnailPlace place;
  ASSERT_TRUE(findExifThumbnail(body.data(), body.size(), place));
  EXPECT_TRUE(exifWithThumbnail(body.data(), body.size(), place, large).empty());
  EXPECT_FALSE(exifWithThumbnail(body.data(), body.size(), place, small).empty());
}

TEST(JpegExtras, MpfIndexIsReadOnlyWhereItChecksOut) {
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const Bytes good = ocu_test::mpfBody(little, {{0x20030000, 5000, 0}, {0, 700, 4800}, {0, 90, 5500}});
    MpfIndex index;
    ASSERT_TRUE(findMpfIndex(good.data(), good.size(), index));
    ASSERT_EQ(index.entries.size(), 3u);
    EXPECT_EQ(index.entries[1].size, 700u);
    EXPECT_EQ(index.entries[1].offset, 4800u);
    EXPECT_EQ(index.entries[2].offset, 5500u);
    const ocu_test::Endian e{little};
    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
      Bytes n;
      e.u32(n, v);
      std::copy(n.begin(), n.end(), b.begin() + std::ptrdiff_t(kMpfHeaderSize + at));
    };
    const size_t entry = 8 + 2 + 24;  // the MP Entry tag's entry
    const struct {
      const char* name;
      std::function<void(Bytes&)> spoil;
    } faults[] = {
        {"no MPF prefix", [](Bytes& b) { b[0] = 'N'; }},
        {"IFD past the end", [&](Bytes& b) { put32(b, 4, 0x7FFFFFFF); }},
        {"table past the end", [&](Bytes& b) { put32(b, entry + 8, uint32_t(b.size())); }},
        {"table over the IFD", [&](Bytes& b) { put32(b, entry + 8, 10); }},
        {"count not a multiple of 16", [&](Bytes& b) { put32(b, entry + 4, 47); }},
        {"count wraps", [&](Bytes& b) { put32(b, entry + 4, 0xFFFFFFF0); }},
        {"type LONG", [&](Bytes& b) { b[kMpfHeaderSize + entry + 2 + (little ? 0 : 1)] = 4; }},
    };
    for (const auto& f : faults) {
      Bytes b = good;
      f.spoil(b);
      EXPECT_FALSE(findMpfIndex(b.data(), b.size(), index)) << f.name;
    }
    for (size_t cut = 0; cut < good.size(); ++cut)
      EXPECT_FALSE(findMpfIndex(good.data(), cut, index)) << cut;
  }
}

// A first image with an MPF segment, two images after it and a video tail; the first image
// written again longer: the sizes and offsets move, an offset into the first image does not.
TEST(JpegExtras, MpfEntriesMoveWithTheFirstImage) {
  const Bytes second = fakeThumb(700, 5), third = fakeThumb(90, 6), video = {0, 0, 0, 8, 'f', 't', 'y', 'p'};
  auto file = [&](size_t scanBytes, uint32_t size1, uint32_t off2, uint32_t off3, uint32_t stray) {
    Bytes f = ocu_test::join({0xFF, 0xD8}, ocu_test::segment(0xE1, Bytes(20, 1)));
    const Bytes app2 = ocu_test::segment(
        0xE2, ocu_test::mpfBody(false, {{0x20030000, size1, 0}, {0, 700, off2}, {0, 90, off3}, {0, 4, stray}}));
    f.insert(f.end(), app2.begin(), app2.end());
    f.insert(f.end(), {0xFF, 0xDA, 0, 2});
    f.insert(f.end(), scanBytes, 0x55);
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
  };
  const size_t tiff = 2 + 24 + 4 + 4;
  Bytes in = file(1000, 0, 0, 0, 0);
  const size_t inEnd = in.size();
  in = file(1000, uint32_t(inEnd), uint32_t(inEnd - tiff), uint32_t(inEnd + 700 - tiff), 40);
  for (const Bytes* b : {&second, &third, &video}) in.insert(in.end(), b->begin(), b->end());
  Bytes out = file(1234, uint32_t(inEnd), uint32_t(inEnd - tiff), uint32_t(inEnd + 700 - tiff), 40);
  const size_t outEnd = out.size();
  out.insert(out.end(), in.begin() + std::ptrdiff_t(inEnd), in.end());
  EXPECT_EQ(relocateMpf(in, inEnd, out, outEnd), 2);
  MpfIndex index;
  const std::vector<JpegSegment> segs = headerSegments(out.data(), out.size());
  ASSERT_TRUE(findMpfIndex(out.data() + segs[1].bodyAt, segs[1].bodySize, index));
  EXPECT_EQ(index.entries[0].size, outEnd);
  EXPECT_EQ(index.entries[0].offset, 0u);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + std::ptrdiff_t(tiff + index.entries[1].offset)));
  EXPECT_TRUE(std::equal(third.begin(), third.end(), out.begin() + std::ptrdiff_t(tiff + index.entries[2].offset)));
  EXPECT_EQ(index.entries[3].offset, 40u);  // into the first image: not an image after it

  // keepJpegExtras appends the tail itself and does the same.
  Bytes again(out.begin(), out.begin() + std::ptrdiff_t(outEnd));
  Bytes fresh = file(1234, uint32_t(inEnd), uint32_t(inEnd - tiff), uint32_t(inEnd + 700 - tiff), 40);
  JpegExtras report;
  keepJpegExtras(in, inEnd, fresh, report);
  EXPECT_EQ(fresh, out);
  EXPECT_EQ(report.trailerBytes, in.size() - inEnd);
  EXPECT_EQ(report.mpfOffsetsMoved, 2);
  EXPECT_FALSE(report.thumbnailRenewed);
  EXPECT_TRUE(report.notes.empty());
}

// A thumbnail made again keeps the old one's size, tables, sampling and progression; coarser
// steps only grow the tables.
TEST(JpegThumbnail, NewThumbnailKeepsTheOldOnesCodingParameters) {
  const Bytes rgb = noisyRgb(96, 72, 3);
  struct Kind {
    int quality, h, v;
    bool progressive;
  };
  for (const Kind k : {Kind{75, 2, 1, false}, Kind{40, 2, 2, true}, Kind{95, 1, 1, false}}) {
    SCOPED_TRACE(k.quality);
    const Bytes old = ocu_test::encodeRgb(rgb, 96, 72, k.quality, k.h, k.v, k.progressive);
    ThumbnailCoding coding;
    std::string why;
    ASSERT_TRUE(readThumbnailCoding(old.data(), old.size(), coding, why)) << why;
    Bytes made, coarser;
    ASSERT_TRUE(encodeThumbnail(rgb, coding, 0, made, why)) << why;
    ASSERT_TRUE(encodeThumbnail(rgb, coding, 3, coarser, why)) << why;
    const ocu_test::Decoded a = ocu_test::decodeJpeg(old.data(), old.size());
    const ocu_test::Decoded b = ocu_test::decodeJpeg(made.data(), made.size());
    const ocu_test::Decoded c = ocu_test::decodeJpeg(coarser.data(), coarser.size());
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_EQ(b.width, 96);
    EXPECT_EQ(b.height, 72);
    EXPECT_EQ(b.quant, a.quant);
    EXPECT_EQ(b.sampling, a.sampling);
    EXPECT_EQ(b.progressive, k.progressive);
    for (size_t t = 0; t < a.quant.size(); ++t)
      for (size_t i = 0; i < 64; ++i) {
        EXPECT_GE(c.quant[t][i], std::min<int>(a.quant[t][i], 255));
        EXPECT_LE(c.quant[t][i], 255);
      }
    EXPECT_LT(coarser.size(), made.size());
  }
  // Not a JPEG, a CMYK-free grey one is fine, a giant one is refused.
  ThumbnailCoding coding;
  std::string why;
  const Bytes junk = fakeThumb(64, 0x11);
  EXPECT_FALSE(readThumbnailCoding(junk.data(), junk.size(), coding, why));
  EXPECT_FALSE(why.empty());
}

// The thumbnail's pixels: a photo of the thumbnail's proportions fills it; another one is fitted
// between black bars, centred.
TEST(JpegThumbnail, PixelsFillTheThumbnailOrSitBetweenBars) {
  // A 4:3 photo, left half red and right half blue.
  const int w = 400, h = 300;
  Bytes rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = x < w / 2 ? 220 : 20, p[1] = 30, p[2] = x < w / 2 ? 20 : 220;
    }
  const Bytes photo = ocu_test::encodeRgb(rgb, w, h, 95, 1, 1);
  struct Case {
    int tw, th, barTop, barLeft;
  };
  for (const Case c : {Case{160, 120, 0, 0}, Case{159, 120, 0, 0}, Case{160, 160, 20, 0}, Case{200, 100, 0, 33}}) {
    SCOPED_TRACE(std::to_string(c.tw) + "x" + std::to_string(c.th));
    Bytes px;
    std::string why;
    ASSERT_TRUE(thumbnailPixels(photo.data(), photo.size(), c.tw, c.th, px, why)) << why;
    ASSERT_EQ(px.size(), size_t(c.tw) * size_t(c.th) * 3);
    auto at = [&](int x, int y) { return &px[(size_t(y) * size_t(c.tw) + size_t(x)) * 3]; };
    for (int y : {0, c.barTop - 1, c.barTop, c.th / 2, c.th - c.barTop - 1, c.th - c.barTop, c.th - 1})
      for (int x : {0, c.barLeft - 1, c.barLeft + 2, c.tw / 4, 3 * c.tw / 4, c.tw - c.barLeft - 3, c.tw - c.barLeft, c.tw - 1}) {
        if (x < 0 || y < 0 || x >= c.tw || y >= c.th) continue;
        const bool bar = y < c.barTop || y >= c.th - c.barTop || x < c.barLeft || x >= c.tw - c.barLeft;
        const uint8_t* p = at(x, y);
        if (bar) {
          EXPECT_LT(p[0] + p[1] + p[2], 3) << x << "," << y;
        } else if (x < c.tw / 2 - 2) {
          EXPECT_GT(p[0], 180) << x << "," << y;
        } else if (x > c.tw / 2 + 2) {
          EXPECT_GT(p[2], 180) << x << "," << y;
        }
      }
  }
}

// The 64 KB a segment holds: a new thumbnail that does not fit is made with coarser steps until it
// does, or the old one is kept, with a note either way.
TEST(JpegExtras, ThumbnailThatDoesNotFitLowersItsQualityOrIsKept) {
  const int w = 480, h = 360;
  const Bytes photoRgb = noisyRgb(w, h, 9);
  // The old thumbnail of a flat picture at quality 100 is small; the noisy photo's is not.
  const Bytes flat(size_t(160) * 120 * 3, 128);
  const Bytes oldThumb = ocu_test::encodeRgb(flat, 160, 120, 100, 2, 1);
  const Bytes picture = ocu_test::encodeRgb(photoRgb, w, h, 90);
  // What the new thumbnail takes at the old one's own quality.
  ThumbnailCoding coding;
  Bytes px, full;
  std::string why;
  ASSERT_TRUE(readThumbnailCoding(oldThumb.data(), oldThumb.size(), coding, why) &&
              thumbnailPixels(picture.data(), picture.size(), 160, 120, px, why) &&
              encodeThumbnail(px, coding, 0, full, why)) << why;
  ASSERT_GT(full.size(), 4 * oldThumb.size());
  for (const size_t room : {full.size() / 2, size_t(120)}) {
    SCOPED_TRACE(room);
    const Bytes probe = ocu_test::exifBody(false, 1, oldThumb);
    const Bytes exif = ocu_test::exifBody(false, 1, oldThumb, Bytes(kMaxSegmentBody - probe.size() - room - 12, 4));
    const Bytes file = ocu_test::join(ocu_test::join({0xFF, 0xD8}, ocu_test::segment(0xE1, exif)),
                                      Bytes(picture.begin() + 2, picture.end()));
    Bytes out = file;
    JpegExtras report;
    keepJpegExtras(file, file.size(), out, report);
    ASSERT_EQ(report.notes.size(), 1u);
    const std::vector<JpegSegment> segs = headerSegments(out.data(), out.size());
    ASSERT_FALSE(segs.empty());
    const Bytes body(out.begin() + std::ptrdiff_t(segs[0].bodyAt), out.begin() + std::ptrdiff_t(segs[0].end()));
    if (room > 120) {
      EXPECT_TRUE(report.thumbnailRenewed);
      EXPECT_NE(report.notes[0].find("quantisation steps"), std::string::npos) << report.notes[0];
      ocu_test::ThumbRef ref;
      ASSERT_TRUE(ocu_test::readThumbRef(body, ref));
      const ocu_test::Decoded t = ocu_test::decodeJpeg(body.data() + 6 + ref.offset, ref.length);
      ASSERT_TRUE(t.ok);
      EXPECT_EQ(t.width, 160);
      EXPECT_LE(body.size(), kMaxSegmentBody);
    } else {
      EXPECT_FALSE(report.thumbnailRenewed);
      EXPECT_NE(report.notes[0].find("kept as it was"), std::string::npos) << report.notes[0];
      EXPECT_EQ(out, file);
    }
  }
}
