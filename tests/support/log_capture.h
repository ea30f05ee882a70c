// Captures log records handed to the platform log stand-in while the object lives.
#pragma once
#include <string>
#include <vector>

#include "orvalog/orva_log.h"

namespace ocu_test {

struct LogRecord {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() { orvaLogSetTestSink(&LogCapture::sink, this); }
  ~LogCapture() { orvaLogSetTestSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return records_; }
  void clear() { records_.clear(); }
  // Texts of the records with this tag, in order.
  std::vector<std::string> texts(const std::string& tag = "[Ocumend]") const {
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.tag == tag) out.push_back(r.text);
    return out;
  }
  bool contains(const std::string& fragment) const {
    for (const auto& r : records_)
      if (r.text.find(fragment) != std::string::npos) return true;
    return false;
  }

 private:
  static void sink(int priority, const char* tag, const char* text, void* user) {
    static_cast<LogCapture*>(user)->records_.push_back({priority, tag, text});
  }
  std::vector<LogRecord> records_;
};

}  // namespace ocu_test
