/*
 * Serializes a Boost property tree into compact JSON. WriteJson first checks the whole tree with
 * IsRepresentable, then WriteChildren and WriteValue call each other down the tree. Each node with
 * children becomes an array when every child key is empty and an object otherwise, and every key
 * and leaf string goes through AppendJsonString. Escaping uses two 256-entry tables built at
 * compile time, one for each JsonNonAscii mode, so the inner loop does one lookup per byte.
 */
#include "common/json_writer.h"

#include <array>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>

namespace ombrix {

namespace {

using boost::property_tree::ptree;

// For each byte: 0 = written as it is, 1 = a two-character escape, 2 = \u00XX.
constexpr std::array<unsigned char, 256> MakeEscapeClass(JsonNonAscii nonAscii) {
  // Value-initialized, so every byte starts in class 0 and is written as it is.
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c < 32 || (c >= 128 && nonAscii == JsonNonAscii::kEscapeEachByte)) table[c] = 2;
  }
  // This runs after the first loop, so \b \f \n \r \t move from class 2 to their short form. '/'
  // is escaped too, which JSON permits but does not require.
  for (unsigned char c : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'}) table[c] = 1;
  return table;
}
constexpr std::array<unsigned char, 256> kEscapeEachByteClass = MakeEscapeClass(JsonNonAscii::kEscapeEachByte);
constexpr std::array<unsigned char, 256> kKeepUtf8Class = MakeEscapeClass(JsonNonAscii::kKeepUtf8);

// Reached only for class-1 bytes. The three printable ones are written back as they are, so '"'
// becomes \".
char ShortEscape(unsigned char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return static_cast<char>(c);  // '"', '\\', '/'
  }
}

// A node without children also counts as an array. A single named child among unnamed ones makes
// the node an object, and the unnamed children are then written with the key "".
bool IsArray(const ptree& node) {
  for (const auto& child : node) {
    if (!child.first.empty()) return false;
  }
  return true;
}

// Walks the whole subtree and stops at the first node that holds both a value and children.
bool IsRepresentable(const ptree& node) {
  if (!node.empty() && !node.data().empty()) return false;
  for (const auto& child : node) {
    if (!IsRepresentable(child.second)) return false;
  }
  return true;
}

// Declared ahead because WriteChildren and WriteValue recurse into each other.
void WriteValue(const ptree& node, std::string& out, JsonNonAscii nonAscii);

void WriteChildren(const ptree& node, std::string& out, JsonNonAscii nonAscii) {
  const bool array = IsArray(node);
  out.push_back(array ? '[' : '{');
  bool first = true;
  for (const auto& child : node) {
    // A comma goes before every child except the first, so an object with keys a and b gives
    // {"a":..,"b":..}.
    if (!first) out.push_back(',');
    first = false;
    if (!array) {
      AppendJsonString(child.first, out, nonAscii);
      out.push_back(':');
    }
    WriteValue(child.second, out, nonAscii);
  }
  out.push_back(array ? ']' : '}');
}

void WriteValue(const ptree& node, std::string& out, JsonNonAscii nonAscii) {
  if (!node.empty()) {
    WriteChildren(node, out, nonAscii);
  } else if (node.data() == kJsonEmptyObject) {
    out.append("{}");
  } else if (node.data() == kJsonEmptyArray) {
    out.append("[]");
  } else {
    AppendJsonString(node.data(), out, nonAscii);
  }
}

}  // namespace

// Copies runs of plain bytes with one append each. plainStart marks the first byte not yet copied,
// and each escapable byte flushes the run before it. For example, a\nb appends "a", then \n, then
// "b" after the loop.
void AppendJsonString(std::string_view text, std::string& out, JsonNonAscii nonAscii) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto& escapeClass = nonAscii == JsonNonAscii::kKeepUtf8 ? kKeepUtf8Class : kEscapeEachByteClass;
  // Reserves enough for text with no escapes; escapes only grow it further.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const unsigned char kind = escapeClass[c];
    if (kind == 0) continue;
    out.append(text.data() + plainStart, i - plainStart);
    plainStart = i + 1;
    if (kind == 1) {
      out.push_back('\\');
      out.push_back(ShortEscape(c));
    } else {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(text.data() + plainStart, text.size() - plainStart);
  out.push_back('"');
}

void WriteJson(const ptree& tree, std::string& out, JsonNonAscii nonAscii) {
  // Checked first so that a refused tree leaves nothing half-written behind.
  if (!IsRepresentable(tree)) throw JsonWriteException();
  // Only a root without children gets here. Any value it holds is dropped, so the root is never a
  // bare string.
  if (tree.empty()) {
    out.append("[]");
  } else {
    WriteChildren(tree, out, nonAscii);
  }
  out.push_back('\n');
}

std::string ToJson(const ptree& tree, JsonNonAscii nonAscii) {
  std::string out;
  WriteJson(tree, out, nonAscii);
  return out;
}

std::string FormatJsonDouble(double value) {
  char buffer[32];
  // The longest %.16g text, such as -1.234567890123457e-308, has 23 characters, so it fits in the
  // buffer. A negative return gives an empty string.
  const int length = std::snprintf(buffer, sizeof buffer, "%.16g", value);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace ombrix
