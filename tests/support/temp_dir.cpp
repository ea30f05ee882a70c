/*
 * Makes a uniquely named folder for one test, deletes it again, and names the running test for use
 * as a prefix.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ocu_test {

UniqueTempDir::UniqueTempDir(const std::string& prefix) {
  std::string name = prefix;
  std::replace(name.begin(), name.end(), '/', '_');
  std::string base = ::testing::TempDir();
  if (!base.empty() && base.back() != '/') base += '/';
  std::string pattern = base + name + "_XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = buf.data();
}

UniqueTempDir::~UniqueTempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? info->name() : "no_test";
}

}  // namespace ocu_test
