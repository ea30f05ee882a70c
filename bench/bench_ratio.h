// A console reporter that ends the run with the ratios of chosen pairs of benchmarks, so that
// every comparison comes from one run on one machine. Names are those benchmark prints, without
// the "/real_time" or "/process_time" suffix that the timing choice adds.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ocu_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `title` heads the table; each row is the time of the first over the time of the second.
  explicit RatioReporter(std::string title = "Ratios (time of the first / time of the second):")
      : title_(std::move(title)) {}

  void compare(const std::string& first, const std::string& second) {
    pairs_.emplace_back(first, second);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[plainName(run.benchmark_name())] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    size_t width = 0;
    for (const auto& p : pairs_) width = std::max({width, p.first.size(), p.second.size()});
    std::printf("\n%s\n", title_.c_str());
    for (const auto& [first, second] : pairs_) {
      const auto a = seconds_.find(first), b = seconds_.find(second);
      if (a != seconds_.end() && b != seconds_.end() && b->second > 0)
        std::printf("  %-*s / %-*s = %7.3fx\n", static_cast<int>(width), first.c_str(),
                    static_cast<int>(width), second.c_str(), a->second / b->second);
    }
  }

 private:
  static std::string plainName(std::string name) {
    for (const char* suffix : {"/real_time", "/process_time"}) {
      const std::string s(suffix);
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
        name.erase(name.size() - s.size());
    }
    return name;
  }

  std::string title_;
  std::map<std::string, double> seconds_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace ocu_bench
