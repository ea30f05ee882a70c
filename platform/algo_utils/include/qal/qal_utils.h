// Stand-in for the device's algorithm utilities library: JSON reading, file writing and the
// image base's log call.
#pragma once
#include <string>

#define QAL_EXPORT __attribute__((visibility("default")))

extern "C" QAL_EXPORT int qalAndroidLogPrint(int priority, const char* tag, const char* format,
                                             ...) __attribute__((format(printf, 3, 4)));

namespace qal {

// Reads one JSON file. Nodes are opaque and owned by the reader; texts stay valid until the
// reader is destroyed. Values of the wrong type give the caller's default. A file that
// cannot be read or parsed (or is hostile: too deep, too large) gives a null root.
class QAL_EXPORT JsonReader {
 public:
  using Node = const void*;
  JsonReader();
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  Node load(const std::string& path);
  Node getNode(Node node, const char* key);
  int getIntSubData(Node node, const char* key, int defaultValue);
  float getFloatSubData(Node node, const char* key, float defaultValue);
  const char* getStringSubData(Node node, const char* key, const char* defaultValue);

 private:
  struct Impl;
  Impl* impl_;
};

class QAL_EXPORT FileOps {
 public:
  // Writes length bytes; replaces the file when append is false, adds to its end otherwise.
  // Returns 0 on success, -1 when the file could not be written.
  static int write(const std::string& path, const void* data, long length, bool append);
};

}  // namespace qal
