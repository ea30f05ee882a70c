// Files and shell words for the tests that run the host programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ocu_test {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// One word for the shell, whatever the text holds.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// An empty directory of the running test under binaryDir/tests/tools_work/.
inline std::string freshWorkDir(const std::string& binaryDir) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string dir = binaryDir + "/tests/tools_work/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs a program with the arguments (each quoted) inside `dir`, with `env` before it on the
// command line; standard output and error are caught through files in `dir`.
inline ProgramRun runProgram(const std::string& dir, const std::string& program,
                             const std::vector<std::string>& args, const std::string& env = "") {
  std::string cmd = "cd " + quote(dir) + " && " + env + " " + quote(program);
  for (const std::string& a : args) cmd += " " + quote(a);
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  cmd += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
  const int raw = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace ocu_test
