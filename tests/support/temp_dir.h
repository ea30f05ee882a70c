// A folder of one test's own under the test temporary directory.
#pragma once

#include <filesystem>
#include <string>

namespace ocu_test {

// Made with a unique name (mkdtemp), so two runs of one program, or two ctest entries of it,
// never write into each other's files; removed with everything in it when the object goes.
class UniqueTempDir {
 public:
  // The name starts with `prefix` ('/' in it becomes '_', as parameterised test names have one).
  explicit UniqueTempDir(const std::string& prefix);
  ~UniqueTempDir();
  UniqueTempDir(const UniqueTempDir&) = delete;
  UniqueTempDir& operator=(const UniqueTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The running test's name, a prefix that tells whose folder is left behind after a crash.
std::string currentTestName();

}  // namespace ocu_test
