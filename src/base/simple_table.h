// A small grid of multi-line text cells, printed to the log as fixed-width text between
// separator lines. The diagnosis of a face is laid out with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

class SimpleTable {
 public:
  using Cell = Strings;
  using Row = std::vector<Cell>;

  // Grid of (rowNames + 1) x (colNames + 1) cells; the first row holds the column names, the
  // first column the row names, cell (0, 0) stays empty.
  SimpleTable(const Strings &rowNames, const Strings &colNames);

  // Replaces the data cell of the named row and column (first match of each name). Unknown
  // names are refused with ODKResultCheckFailed and leave the grid as it was.
  [[nodiscard]] int setCell(const std::string &rowName, const std::string &colName,
                            Strings lines);

  // Empties every data cell, keeping the names: the table as it was constructed.
  void clearCells();

  // Emits the table at info level; prints nothing when info messages are hidden.
  void print();

  // Appends one printf-formatted line, cut at 127 characters.
  static void appendLine(Strings &lines, const char *format, ...)
      __attribute__((format(printf, 2, 3)));

  // Fits the lines into `height` lines of exactly `width` characters, the text left-aligned
  // and centred vertically (an odd surplus leaves the extra blank line at the bottom).
  [[nodiscard]] static int centerlize(Strings &lines, int width, int height);

  int32_t rowCount() const { return nRow; }
  int32_t colCount() const { return nCol; }
  int32_t getTotalWidth() const { return totalWidth; }
  const std::vector<int32_t> &getWidths() const { return widths; }
  // Lines of grid cell (row, col); empty outside the grid.
  Strings getGridCell(int row, int col) const;

 private:
  void updateWidths();
  void printRow(const Row &row) const;
  void printSeparator(char fill, char gap) const;

  // Bounds-checked access; an index outside the list is logged and gives an empty result.
  static Strings readCell(const Row &row, int idx);
  [[nodiscard]] static int writeCell(Row &row, int idx, Strings lines);
  static std::string readName(const Strings &names, int idx);
  static int findName(const Strings &names, const std::string &name);

  int32_t nRow = 0;
  int32_t nCol = 0;
  Strings rowNames;
  Strings colNames;
  int32_t totalWidth = 0;
  std::vector<int32_t> widths;
  std::vector<Row> cells;
};
