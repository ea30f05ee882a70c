// The library's log as the tool reads it and as the user sees it.
//
// The library prints its log to standard output, and its per-face diagnosis table only at debug
// level 4 or lower. The tool reads that table to say why a face or an eye was left alone,
// whatever level the user asked for: it runs the library at the table's level at least, catches
// what the library prints, and passes on to standard error only the lines the user's level
// shows. Standard output is the tool's own: its summary lines, or the photo itself.
#pragma once

#include <string>

namespace ocu_tools {

// The level the library runs at for a user's --debug-level: the same, or 4 when that is higher.
int libraryDebugLevel(int userLevel);

// The lines of the library's output that it would have printed itself at userLevel: a line
// tagged "[Ocumend] [word]" is shown when its word's level is shown ([verbo] up to 2, [debug]
// up to 3, [info] up to 4, [error] up to 6); a line without the tag (the memory pool's reports,
// printed at every level) always.
std::string linesShownAt(const std::string& text, int userLevel);

// Catches the process's standard output between start() and stop() in an unnamed temporary
// file. Not nestable; stop() is called by the destructor if needed.
class LibraryOutput {
 public:
  explicit LibraryOutput(int userLevel) : userLevel_(userLevel) {}
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput&) = delete;
  LibraryOutput& operator=(const LibraryOutput&) = delete;

  bool start(std::string& error);
  // Restores standard output, writes to standard error the lines the user's level shows and
  // returns all that was caught. Empty when not started.
  std::string stop();

 private:
  int userLevel_;
  int saved_ = -1;    // the real standard output while catching
  int caught_ = -1;   // the temporary file
};

}  // namespace ocu_tools
