/*
 * Walks the text one character at a time. ASCII bytes are copied, except controls and DEL, which
 * are escaped as \xNN. Other bytes go to SequenceLength, which checks them against the well-formed
 * UTF-8 ranges, and a valid sequence is copied whole unless it encodes a C1 control. A byte that
 * starts no valid sequence is escaped on its own and the walk resumes at the next byte, so a bad
 * byte never swallows the bytes after it.
 */
#include "common/terminal_text.h"

#include <cstdio>

namespace ombrix {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // Only the second byte has a narrowed range; every later byte just needs the 10xxxxxx form.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length check comes before any continuation byte is read, so a sequence cut off at the end
  // gives 0.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  // Each escape here is at most six characters plus the terminator, which fits in the 8-byte
  // buffer.
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        AppendEscape(out, "\\x%02x", lead);
      } else {
        out += static_cast<char>(lead);
      }
      ++at;
      continue;
    }
    const std::size_t length = SequenceLength(text, at);
    if (length == 0) {
      AppendEscape(out, "\\x%02x", lead);
      ++at;
    } else if (lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      AppendEscape(out, "\\u%04x", static_cast<unsigned char>(text[at + 1]));  // a C1 control
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace ombrix
