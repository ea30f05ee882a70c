/*
 * Builds a text grid with named rows and columns, whose cells hold lists of lines, and writes it
 * to the log. Row 0 and column 0 hold the headings, so data found by name sits one further along
 * in both directions. Callers format lines with appendLine and store them with setCell; print then
 * recomputes the column widths before it draws a row or separator, because both rely on them.
 * Formatting takes a direct path for a few conversions and falls back to the C library for
 * everything else.
 */
#include "base/simple_table.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/ocumend_log.h"

namespace {

// Includes the terminator, so a formatted line keeps at most 127 characters.
constexpr size_t kLineBufferSize = 128;

int32_t clampToInt32(size_t v) {
  return static_cast<int32_t>(std::min<size_t>(v, std::numeric_limits<int32_t>::max()));
}

// A line being formatted into a buffer of kLineBufferSize bytes; what does not fit is dropped,
// as vsnprintf cuts it.
struct LineWriter {
  char *buffer;
  // Counts every character offered, including dropped ones, so it can pass the buffer size;
  // finish() therefore clamps it before using it as an index.
  size_t length = 0;

  void put(char c) {
    // The + 1 keeps the last byte free for the terminator.
    if (length + 1 < kLineBufferSize) buffer[length] = c;
    ++length;
  }
  void put(const char *text, size_t n) {
    for (size_t i = 0; i < n; ++i) put(text[i]);
  }
  void padTo(size_t width, size_t n) {
    for (size_t i = n; i < width; ++i) put(' ');
  }
  void finish() { buffer[std::min(length, kLineBufferSize - 1)] = '\0'; }
};

// Decimal digits of v, most significant first; returns how many.
size_t toDigits(uint64_t v, char (&out)[24]) {
  // The largest 64-bit value has 20 digits, so 24 bytes are enough. No terminator is written.
  char reversed[24];
  size_t n = 0;
  // Testing after the first pass makes zero come out as one digit, "0".
  do {
    reversed[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// "%<width>d" of an int.
void putInt(LineWriter &w, size_t width, int value) {
  char digits[24];
  const bool negative = value < 0;
  // Negating in unsigned 64-bit arithmetic is defined for the smallest int too: -2147483648 gives
  // 2147483648, which an int cannot hold.
  const uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(static_cast<int64_t>(value))
                                      : static_cast<uint64_t>(value);
  const size_t n = toDigits(magnitude, digits);
  w.padTo(width, n + (negative ? 1 : 0));
  if (negative) w.put('-');
  w.put(digits, n);
}

// "%<width>.<precision>f" of a value that is a float (as the table's numbers are) of moderate
// size: v * 10^precision is then an exact double, and rounding it to an integer in the current
// rounding mode is the decimal rounding printf does. Anything else is left to snprintf.
bool putFixed(LineWriter &w, size_t width, int precision, double v) {
  static const double kScales[] = {1.0, 10.0, 100.0, 1000.0};
  // The negated comparison also turns away NaN. Below 1e9 the scaled value stays under about 1e12,
  // which fits both uint64_t and the digit buffers. A float's 24-bit significand times 1000 needs
  // at most 34 bits, so the product is exact in a double.
  if (precision < 0 || precision > 3 || !(std::fabs(v) < 1e9) ||
      static_cast<double>(static_cast<float>(v)) != v)
    return false;
  const double scaled = std::nearbyint(std::fabs(v) * kScales[precision]);
  char digits[24];
  size_t n = toDigits(static_cast<uint64_t>(scaled), digits);
  // At least one digit before the point.
  const size_t p = static_cast<size_t>(precision);
  size_t lead = 0;
  char padded[24];
  // Pads with leading zeros to p + 1 digits. For 0.125 with precision 2, 12.5 rounds to 12 (ties
  // to even, the default mode), "12" becomes "012", and the output is "0.12".
  if (n <= p) {
    lead = p + 1 - n;
    for (size_t i = 0; i < lead; ++i) padded[i] = '0';
  }
  std::memcpy(padded + lead, digits, n);
  n += lead;
  // Taken from the sign bit and not from v < 0, so that -0.0 and small negatives rounded to zero
  // keep their minus sign, as with printf.
  const bool negative = std::signbit(v);
  w.padTo(width, n + (p > 0 ? 1 : 0) + (negative ? 1 : 0));
  if (negative) w.put('-');
  w.put(padded, n - p);
  if (p > 0) {
    w.put('.');
    w.put(padded + (n - p), p);
  }
  return true;
}

// The conversions the diagnosis lines use (%d, %s, %f with a width and a precision, %%), without
// the general printf machinery; false for any other format, which is then left to vsnprintf.
bool formatLine(char *buffer, const char *format, va_list args) {
  LineWriter w{buffer};
  for (const char *f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      w.put(*f);
      continue;
    }
    ++f;
    if (*f == '%') {
      w.put('%');
      continue;
    }
    size_t width = 0;
    while (*f >= '0' && *f <= '9') {
      if (*f == '0' && width == 0) return false;  // zero padding: a flag
      width = width * 10 + static_cast<size_t>(*f - '0');
      if (width > kLineBufferSize) return false;
      ++f;
    }
    // -1 means that no precision was given: %d and %s require that, while %f requires one. A bare
    // "." counts as precision 0.
    int precision = -1;
    if (*f == '.') {
      ++f;
      precision = 0;
      while (*f >= '0' && *f <= '9') {
        precision = precision * 10 + (*f - '0');
        if (precision > 3) return false;
        ++f;
      }
    }
    if (*f == 'd' && precision < 0) {
      putInt(w, width, va_arg(args, int));
    } else if (*f == 's' && precision < 0) {
      const char *text = va_arg(args, const char *);
      if (text == nullptr) return false;
      const size_t n = std::strlen(text);
      w.padTo(width, n);
      w.put(text, n);
    } else if (*f == 'f' && precision >= 0) {
      const double v = va_arg(args, double);
      if (!putFixed(w, width, precision, v)) {
        // Reached for large, non-finite or not exactly float values. If the text does not fit
        // here, the whole line is handed back to the caller.
        char one[kLineBufferSize];
        const int n = std::snprintf(one, sizeof one, "%*.*f", static_cast<int>(width), precision, v);
        if (n < 0) return false;
        w.put(one, std::min(static_cast<size_t>(n), sizeof one - 1));
        if (static_cast<size_t>(n) >= sizeof one) return false;
      }
    } else {
      // Also catches flags, length modifiers and a lone % at the end of the format, so the loop
      // never steps past the terminator.
      return false;
    }
  }
  w.finish();
  return true;
}

}  // namespace

// widths and cells are sized from nRow and nCol, so those two must be declared before them in the
// class. The corner cell [0][0] stays empty.
SimpleTable::SimpleTable(const Strings &rowNamesIn, const Strings &colNamesIn)
    : nRow(clampToInt32(rowNamesIn.size() + 1)),
      nCol(clampToInt32(colNamesIn.size() + 1)),
      rowNames(rowNamesIn),
      colNames(colNamesIn),
      widths(static_cast<size_t>(nCol), 0),
      cells(static_cast<size_t>(nRow), Row(static_cast<size_t>(nCol))) {
  for (int j = 0; j + 1 < nCol; ++j) {
    (void)writeCell(cells[0], j + 1, Strings{readName(colNames, j)});
  }
  for (int i = 0; i + 1 < nRow; ++i) {
    (void)writeCell(cells[static_cast<size_t>(i) + 1], 0, Strings{readName(rowNames, i)});
  }
  updateWidths();
}

// Returns the first match, so with duplicate names only the first row or column can be reached by
// name; -1 when there is none.
int SimpleTable::findName(const Strings &names, const std::string &name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return -1;
  return clampToInt32(static_cast<size_t>(it - names.begin()));
}

int SimpleTable::setCell(const std::string &rowName, const std::string &colName,
                         Strings lines) {
  int row = findName(rowNames, rowName);
  int col = findName(colNames, colName);
  OCU_CHECK(row >= 0 && row < nRow);
  OCU_CHECK(col >= 0 && col < nCol);
  // Replaces the cell's previous lines. The + 1 on both indices skips the headings. Widths are not
  // refreshed here.
  return writeCell(cells[static_cast<size_t>(row) + 1], col + 1, std::move(lines));
}

// Starts at 1 in both directions, so the headings survive and the table can be refilled.
void SimpleTable::clearCells() {
  for (size_t i = 1; i < cells.size(); ++i)
    for (size_t j = 1; j < cells[i].size(); ++j) cells[i][j].clear();
  updateWidths();
}

// Takes grid positions, with the headings at index 0, unlike the name lookup in setCell. A bad row
// gives an empty result silently; a bad column is also logged by readCell.
Strings SimpleTable::getGridCell(int row, int col) const {
  if (row < 0 || row >= nRow) return {};
  return readCell(cells[static_cast<size_t>(row)], col);
}

Strings SimpleTable::readCell(const Row &row, int idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= row.size()) {
    OCU_LOGE("%s idx(=%d) out of range[0,%lu]! (%s:%d)\n", idx,
             static_cast<unsigned long>(row.size()), __FILE__, __LINE__);
    return {};
  }
  return row[static_cast<size_t>(idx)];
}

int SimpleTable::writeCell(Row &row, int idx, Strings lines) {
  if (idx < 0 || static_cast<size_t>(idx) >= row.size()) {
    OCU_LOGE("%s idx(=%d) out of range[0,%lu]! (%s:%d)\n", idx,
             static_cast<unsigned long>(row.size()), __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  row[static_cast<size_t>(idx)] = std::move(lines);
  return ODKResultSuccess;
}

std::string SimpleTable::readName(const Strings &names, int idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= names.size()) {
    OCU_LOGE("%s idx(=%d) out of range[0,%lu]! (%s:%d)\n", idx,
             static_cast<unsigned long>(names.size()), __FILE__, __LINE__);
    return {};
  }
  return names[static_cast<size_t>(idx)];
}

// Widths count bytes, so a multi-byte character counts more than once. The sum is taken in 64 bits
// and clamped, and excludes the gaps between columns.
void SimpleTable::updateWidths() {
  std::fill(widths.begin(), widths.end(), 0);
  for (const Row &row : cells) {
    for (size_t j = 0; j < row.size() && j < widths.size(); ++j) {
      for (const std::string &line : row[j]) {
        widths[j] = std::max(widths[j], clampToInt32(line.size()));
      }
    }
  }
  int64_t sum = 0;
  for (int32_t w : widths) sum += w;
  totalWidth = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

void SimpleTable::appendLine(Strings &lines, const char *format, ...) {
  // vsnprintf spends most of the table's time on the float conversions; the formats used here
  // are written directly, with the same characters.
  char buffer[kLineBufferSize] = {0};
  va_list args;
  va_start(args, format);
  va_list again;
  // The copy must be made before formatLine runs, since that advances args and the fallback has to
  // start from the first argument.
  va_copy(again, args);
  if (!formatLine(buffer, format, args)) {
    int n = std::vsnprintf(buffer, sizeof(buffer), format, again);
    if (n < 0) buffer[0] = '\0';
  }
  va_end(again);
  va_end(args);
  lines.emplace_back(buffer);
}

// Centres vertically only: each line is cut or padded on the right to width. Two lines in a height
// of 5 start at index 1, leaving one blank above and two below. The width must be positive, and
// lines is left unchanged on failure.
int SimpleTable::centerlize(Strings &lines, int width, int height) {
  OCU_CHECK(width > 0);
  if (height < 0 || static_cast<size_t>(height) < lines.size()) {
    OCU_LOG_FAILED_EXPR("height >= lines.size()");
    return ODKResultCheckFailed;
  }
  const size_t w = static_cast<size_t>(width);
  Strings out(static_cast<size_t>(height), std::string(w, ' '));
  const size_t n = lines.size();
  const size_t first = (static_cast<size_t>(height) - n) / 2;
  for (size_t k = 0; k < n; ++k) {
    std::string line = lines[k].substr(0, w);
    line.resize(w, ' ');
    out[first + k] = std::move(line);
  }
  lines = std::move(out);
  return ODKResultSuccess;
}

void SimpleTable::printRow(const Row &row) const {
  if (row.empty()) return;
  if (row.size() != widths.size()) {
    OCU_LOGE("%s cells.size(=%lu) != widths.size(=%lu) (%s:%d)\n",
             static_cast<unsigned long>(row.size()), static_cast<unsigned long>(widths.size()),
             __FILE__, __LINE__);
    return;
  }
  size_t height = 0;
  for (const Cell &cell : row) height = std::max(height, cell.size());
  if (height == 0) return;
  const int h = clampToInt32(height);
  // Works on a copy, so the padding never reaches the stored cells or later width calculations.
  std::vector<Cell> fitted(row);
  for (size_t j = 0; j < fitted.size(); ++j) {
    if (centerlize(fitted[j], widths[j], h) != ODKResultSuccess) {
      OCU_LOGE("%s centerlize() failed! (%s:%d)\n", __FILE__, __LINE__);
      return;
    }
  }
  for (size_t k = 0; k < height; ++k) {
    std::string text;
    for (const Cell &cell : fitted) {
      text += cell[k];
      text += ' ';
    }
    OCU_LOGI("%s %s\n", text.c_str());
  }
}

void SimpleTable::printSeparator(char fill, char gap) const {
  // One gap between neighbouring columns. Widths 3, 5 and 4 give a length of 14, with gaps at
  // positions 3 and 9, matching the spaces printRow puts between cells.
  const int64_t length = static_cast<int64_t>(totalWidth) + nCol - 1;
  if (length <= 0) return;
  std::string text(static_cast<size_t>(length), fill);
  int64_t pos = 0;
  for (int i = 0; i + 1 < nCol; ++i) {
    pos += widths[static_cast<size_t>(i)];
    // The bound matters when totalWidth was clamped and the text is shorter than the real sum of
    // widths.
    if (pos + i < length) text[static_cast<size_t>(pos + i)] = gap;
  }
  OCU_LOGI("%s %s\n", text.c_str());
}

void SimpleTable::print() {
  // The table is built for every face; only its printing depends on the level.
  if (ocu::debugLevel() > ocu::kLevelInfo) return;
  updateWidths();
  printSeparator('=', '=');
  for (size_t i = 0; i < cells.size(); ++i) {
    printRow(cells[i]);
    if (i + 1 < cells.size()) {
      printSeparator('-', ' ');
    } else {
      printSeparator('=', '=');
    }
  }
}
