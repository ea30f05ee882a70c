/*
 * Checks a JSON reader that answers with the caller's default whenever a member is absent, has the
 * wrong type or does not fit, and a file writer that replaces or appends. The fixture's write puts
 * bytes on disk and returns the path, load turns that file into a root, and the getters query the
 * root. A failed load gives a null root, which the getters must accept like any other.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "qal/qal_utils.h"

namespace {

// The process id in the path keeps test processes running side by side apart. Tests within one
// process share the path, so each write replaces the previous file.
class JsonReaderTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path().c_str()); }
  std::string path() const {
    return ::testing::TempDir() + "ocu_json_" + std::to_string(getpid()) + ".json";
  }
  const std::string& write(const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // load opens the file. Binary mode and the explicit size keep embedded NULs.
    std::ofstream(path(), std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    written = path();
    return written;
  }
  std::string written;
};

TEST_F(JsonReaderTest, ReadsMembersWithDefaultsForAbsentAndWrongTypes) {
  qal::JsonReader reader;
  auto root = reader.load(write(R"({
    "i": 7, "neg": -3, "f": 1.25, "fi": 2, "s": "text", "obj": {"inner": 5},
    "b": true, "n": null, "big": 3000000000, "arr": [1, 2], "fs": "1.5"
  })"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(reader.getIntSubData(root, "i", -1), 7);
  EXPECT_EQ(reader.getIntSubData(root, "neg", -1), -3);
  EXPECT_EQ(reader.getIntSubData(root, "missing", 42), 42);
  EXPECT_EQ(reader.getIntSubData(root, "I", 42), 42);  // keys are case-sensitive
  EXPECT_EQ(reader.getIntSubData(root, "s", 42), 42);
  // Nothing is converted to int: 1.25 is not cut to 1, and true below does not count as 1. The
  // float getter does take the integer 2, but not the text "1.5".
  EXPECT_EQ(reader.getIntSubData(root, "f", 42), 42);
  EXPECT_EQ(reader.getIntSubData(root, "b", 42), 42);
  EXPECT_EQ(reader.getIntSubData(root, "n", 42), 42);
  EXPECT_EQ(reader.getIntSubData(root, "big", 42), 42);  // does not fit an int
  EXPECT_FLOAT_EQ(reader.getFloatSubData(root, "f", -1.0f), 1.25f);
  EXPECT_FLOAT_EQ(reader.getFloatSubData(root, "fi", -1.0f), 2.0f);
  EXPECT_FLOAT_EQ(reader.getFloatSubData(root, "fs", -1.0f), -1.0f);
  EXPECT_FLOAT_EQ(reader.getFloatSubData(root, "arr", -1.0f), -1.0f);
  EXPECT_STREQ(reader.getStringSubData(root, "s", "dflt"), "text");
  EXPECT_STREQ(reader.getStringSubData(root, "i", "dflt"), "dflt");
  EXPECT_EQ(reader.getStringSubData(root, "missing", nullptr), nullptr);

  auto obj = reader.getNode(root, "obj");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(reader.getIntSubData(obj, "inner", 0), 5);
  // Only an object counts as a node; a number or an array gives null just as a missing key does.
  EXPECT_EQ(reader.getNode(root, "i"), nullptr);
  EXPECT_EQ(reader.getNode(root, "arr"), nullptr);
  EXPECT_EQ(reader.getNode(root, "missing"), nullptr);
  EXPECT_EQ(reader.getNode(nullptr, "obj"), nullptr);
  EXPECT_EQ(reader.getIntSubData(nullptr, "i", 9), 9);
  EXPECT_EQ(reader.getIntSubData(obj, nullptr, 9), 9);
}

TEST_F(JsonReaderTest, TextsStayValidUntilTheReaderGoes) {
  qal::JsonReader reader;
  auto root = reader.load(write(R"({"a": "first", "b": "second"})"));
  ASSERT_NE(root, nullptr);
  const char* a = reader.getStringSubData(root, "a", nullptr);
  // If the reader kept its texts in a growing container, this many calls would make it reallocate
  // and could leave the first pointer dangling.
  for (int i = 0; i < 1000; ++i) (void)reader.getStringSubData(root, "b", nullptr);
  EXPECT_STREQ(a, "first");  // later texts do not move earlier ones
}

TEST_F(JsonReaderTest, NonObjectRootHasNoMembers) {
  qal::JsonReader reader;
  auto root = reader.load(write("[1, 2, 3]"));
  ASSERT_NE(root, nullptr);
  // The key "0" is not taken as an array index.
  EXPECT_EQ(reader.getNode(root, "0"), nullptr);
  EXPECT_EQ(reader.getIntSubData(root, "0", -5), -5);
}

TEST_F(JsonReaderTest, HostileFilesGiveNullRootOrDefaults) {
  struct Case {
    const char* what;
    std::string bytes;
    bool rootExpected;
  };
  std::string deepArrays(200000, '[');
  deepArrays += std::string(200000, ']');
  std::string deepObjects;
  // The closing braces match the opening ones, so the text is well formed and only its depth can
  // be the ground for refusal.
  for (int i = 0; i < 5000; ++i) deepObjects += "{\"a\":";
  deepObjects += "1";
  deepObjects += std::string(5000, '}');
  std::string bracketsInText = "{\"s\": \"" + std::string(500, '[') + "\"}";
  std::string longString = "{\"s\": \"" + std::string(1 << 20, 'x') + "\"}";
  // Texts with a NUL are built with an explicit length, as the constructor would otherwise stop at
  // the first NUL. Cases that do load hold no usable i, f, d, u or n, so the defaults checked
  // below apply to every case.
  const std::vector<Case> cases = {
      {"empty file", "", false},
      {"truncated", "{\"a\": ", false},
      {"garbage", "\x01\x02\xff\xfe", false},
      {"deep arrays", deepArrays, false},
      {"deep objects", deepObjects, false},
      {"brackets inside a text are not nesting", bracketsInText, true},
      {"invalid UTF-8 in a text", "{\"s\": \"\xc3\x28\xff\"}", false},
      {"NUL inside a text", std::string("{\"s\": \"a\0b\"}", 12), false},
      {"NUL after the document", std::string("{\"i\": 1}\0\0", 10), false},
      {"trailing garbage", "{\"i\": 1} x", false},
      {"one-megabyte text", longString, true},
      {"numbers beyond double", R"({"i": 1e999, "f": -1e999})", false},
      {"numbers beyond int and float", R"({"i": 1e10, "f": 1e39, "u": 123456789012345678901234567890,
                         "d": -1e39, "n": -9223372036854775809})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qal::JsonReader reader;
    auto root = reader.load(write(c.bytes));
    EXPECT_EQ(root != nullptr, c.rootExpected);
    // Every value call is safe on whatever came back, null included.
    EXPECT_EQ(reader.getIntSubData(root, "i", 11), 11);
    // 1e39 fits a double but exceeds the largest float, about 3.4e38; a bare cast could give
    // infinity instead of the default.
    float f = reader.getFloatSubData(root, "f", 0.5f);
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_FLOAT_EQ(reader.getFloatSubData(root, "d", 0.5f), 0.5f);
    EXPECT_EQ(reader.getIntSubData(root, "u", 11), 11);
    EXPECT_EQ(reader.getIntSubData(root, "n", 11), 11);
    (void)reader.getStringSubData(root, "s", nullptr);
    (void)reader.getNode(root, "s");
  }
}

TEST_F(JsonReaderTest, LargeFilesAndUnreadablePathsGiveNullRoot) {
  {
    std::ofstream out(path(), std::ios::binary);
    out << "{\"pad\": \"";
    std::string chunk(1 << 20, ' ');
    // Seventeen chunks of 1048576 spaces make over 17 MB of valid JSON, so the refusal comes from
    // size and not from syntax.
    for (int i = 0; i < 17; ++i) out << chunk;
    out << "\"}";
  }
  qal::JsonReader reader;
  EXPECT_EQ(reader.load(path()), nullptr);
  EXPECT_EQ(reader.load("/nonexistent/dir/config.json"), nullptr);
  EXPECT_EQ(reader.load(::testing::TempDir()), nullptr);  // a directory
  EXPECT_EQ(reader.load(""), nullptr);
  EXPECT_EQ(reader.getIntSubData(reader.load(""), "x", 3), 3);
}

TEST_F(JsonReaderTest, ReloadReplacesTheRoot) {
  qal::JsonReader reader;
  ASSERT_NE(reader.load(write(R"({"i": 1})")), nullptr);
  // The second load uses the same reader, so only the root it returns is queried afterwards.
  auto root = reader.load(write(R"({"i": 2})"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(reader.getIntSubData(root, "i", 0), 2);
}

TEST(FileOps, ReplaceThenAppend) {
  const std::string p = ::testing::TempDir() + "ocu_fileops_" + std::to_string(getpid());
  ASSERT_EQ(qal::FileOps::write(p, "abcdef", 6, false), 0);
  // Replacing must also shorten the file: overwriting in place would leave "XYcdef".
  ASSERT_EQ(qal::FileOps::write(p, "XY", 2, false), 0);
  ASSERT_EQ(qal::FileOps::write(p, "12", 2, true), 0);
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "XY12");
  EXPECT_NE(qal::FileOps::write("/nonexistent/dir/f", "a", 1, false), 0);
  EXPECT_NE(qal::FileOps::write(p, nullptr, 4, true), 0);
  EXPECT_NE(qal::FileOps::write(p, "a", -1, true), 0);
  std::remove(p.c_str());
}

}  // namespace
