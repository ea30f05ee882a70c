/*
 * Parses a JSON file into one tree held behind impl_ and answers lookups in it, giving the
 * caller's default for a missing key or an unsuitable value. load supplies the root node from
 * which lookups start. Nodes from getNode point into the tree, so a later successful load
 * invalidates them, while returned strings are separate copies that survive it.
 */
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "qal/qal_utils.h"

namespace qal {

namespace {
// Configuration files are small; anything larger is refused rather than read into memory.
constexpr std::streamoff kMaxFileBytes = 16 * 1024 * 1024;
// The parser is recursive: nesting beyond this depth is refused before it can exhaust the stack.
constexpr int kMaxDepth = 64;

// Counts brackets outside string literals in a loop, so it needs no deep stack itself. With a
// limit of 64, the 65th open bracket fails; unbalanced text is left to the parser.
bool nestingWithin(const std::string& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skipping the escaped character keeps an escaped quote from ending the string early.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}
}  // namespace

struct JsonReader::Impl {
  nlohmann::json root;
  bool loaded = false;
  std::deque<std::string> texts;  // stable addresses until the reader goes

  // Null for a null node, a non-object or an absent key, so lookups can be chained without checks
  // between them.
  static const nlohmann::json* member(Node node, const char* key) {
    if (node == nullptr || key == nullptr) return nullptr;
    auto* j = static_cast<const nlohmann::json*>(node);
    if (!j->is_object()) return nullptr;
    auto it = j->find(key);
    if (it == j->end()) return nullptr;
    return &*it;
  }
};

JsonReader::JsonReader() : impl_(new Impl) {}
JsonReader::~JsonReader() { delete impl_; }

JsonReader::Node JsonReader::load(const std::string& path) {
  impl_->loaded = false;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxFileBytes) return nullptr;
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(&text[0], size)) return nullptr;
    // JSON text never holds a raw NUL; the parser would stop at one and ignore what follows.
    if (text.find('\0') != std::string::npos) return nullptr;
    if (!nestingWithin(text, kMaxDepth)) return nullptr;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return nullptr;
    // The old tree is replaced only after a full parse, so a failed load leaves it in place.
    impl_->root = std::move(parsed);
    impl_->loaded = true;
    return &impl_->root;
  } catch (...) {
    return nullptr;
  }
}

JsonReader::Node JsonReader::getNode(Node node, const char* key) {
  const nlohmann::json* m = Impl::member(node, key);
  if (m == nullptr || !m->is_object()) return nullptr;
  return m;
}

int JsonReader::getIntSubData(Node node, const char* key, int defaultValue) {
  const nlohmann::json* m = Impl::member(node, key);
  if (m == nullptr) return defaultValue;
  // A number written as 5.0 is stored as floating point and gives the default.
  if (m->is_number_integer()) {
    // Unsigned values need their own test: 18446744073709551615 read as signed would become -1 and
    // pass the range check below.
    if (m->is_number_unsigned()) {
      auto v = m->get<std::uint64_t>();
      return v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? defaultValue
                                                                             : static_cast<int>(v);
    }
    auto v = m->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return defaultValue;
    return static_cast<int>(v);
  }
  return defaultValue;
}

float JsonReader::getFloatSubData(Node node, const char* key, float defaultValue) {
  const nlohmann::json* m = Impl::member(node, key);
  if (m == nullptr || !m->is_number()) return defaultValue;
  double v = m->get<double>();
  // Checked before narrowing, because converting a double beyond the float range is undefined;
  // 1e39 gives the default.
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return defaultValue;
  return static_cast<float>(v);
}

const char* JsonReader::getStringSubData(Node node, const char* key, const char* defaultValue) {
  const nlohmann::json* m = Impl::member(node, key);
  if (m == nullptr || !m->is_string()) return defaultValue;
  // Each call stores a fresh copy, even for the same key.
  impl_->texts.push_back(m->get<std::string>());
  return impl_->texts.back().c_str();
}

}  // namespace qal
