#include "common/terminal_text.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// Nothing from the network can clear the screen, move the cursor or recolour a
// line; text in any language stays as it is.
TEST(TerminalText, EscapesEveryControlAndEveryByteThatIsNotUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"downloaded", "downloaded"},
      {"\x1b[2J\x1b[H\x1b[32mdownloaded (signature checked)", "\\x1b[2J\\x1b[H\\x1b[32mdownloaded (signature checked)"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},                             // C1 CSI as UTF-8
      {"\xc2\x85", "\\u0085"},                   // C1 NEL
      {"\xc2\xa0\xc3\xa5", "\xc2\xa0\xc3\xa5"},  // no-break space, å
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\x9b"
       "2J",
       "\\x9b2J"},                                   // a lone 8-bit CSI
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"cut \xe6\x97", "cut \\xe6\\x97"},            // a sequence cut short
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(TerminalText(text), shown) << shown;
}

}  // namespace
}  // namespace ombrix
