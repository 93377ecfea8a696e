// Text from elsewhere, made safe to print.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// `text` as a terminal may show it: every control character (C0, DEL, and the C1
// controls U+0080 to U+009F, which some terminals obey like ESC [) becomes "\xNN"
// or "\u00NN", and every byte that is not part of valid UTF-8 becomes "\xNN".
// What a server, a manifest or a file name holds can then neither move the cursor,
// clear the screen nor recolour what follows; the rest of the text is unchanged.
std::string TerminalText(std::string_view text);

}  // namespace ombrix
