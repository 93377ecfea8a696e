/*
 * Parses "number=text" lines into a map from id to text. The text comes from the file named by the
 * environment variable, or from the embedded resource when that variable is unset, empty,
 * unreadable or too large. Load returns an empty string for an id the table lacks.
 */
#include "updater/posix/resource_string_table.h"

#include <fstream>
#include <optional>
#include <sstream>

extern const unsigned char kStringTableResource[];
extern const std::size_t kStringTableResourceSize;

namespace ombrix::updater::posix {

namespace {

std::string Unescape(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        result += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    result += text[i];
  }
  return result;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The buffer holds one byte more than the limit. A file that fills it is over the limit and is
  // refused, without reading the rest of the file.
  std::string content(kMaxStringTableFileBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return std::nullopt;  // a folder opens but cannot be read
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxStringTableFileBytes) return std::nullopt;
  return content;
}

}  // namespace

ResourceStringTable::ResourceStringTable(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t digits = 0;
    // At most 9 digits, so stoul always fits in an unsigned. A line with a 10-digit number stops
    // at its ninth digit, meets no '=', and is skipped.
    while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') {
      ++digits;
    }
    // "12=Hello" gives digits 2 and key 12. Lines without a leading number and '=' are ignored. A
    // repeated id keeps the last line's text.
    if (digits == 0 || digits >= line.size() || line[digits] != '=') continue;
    entries_[static_cast<unsigned>(std::stoul(line.substr(0, digits)))] = Unescape(line.substr(digits + 1));
  }
}

std::unique_ptr<ResourceStringTable> ResourceStringTable::Embedded() {
  return std::make_unique<ResourceStringTable>(
      std::string(reinterpret_cast<const char*>(kStringTableResource), kStringTableResourceSize));
}

std::unique_ptr<ResourceStringTable> ResourceStringTable::Open(const Environment& environment) {
  if (auto path = environment.Get(kStringTableVariable); path && !path->empty()) {
    // A file that cannot be read falls back silently to the embedded table rather than failing the
    // start.
    if (auto content = ReadSmallFile(*path)) return std::make_unique<ResourceStringTable>(*content);
  }
  return Embedded();
}

std::string ResourceStringTable::Load(unsigned id) const {
  auto found = entries_.find(id);
  return found == entries_.end() ? "" : found->second;
}

}  // namespace ombrix::updater::posix
