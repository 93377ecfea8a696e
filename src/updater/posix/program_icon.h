// The program's icon, compiled into the binary from resources/pellor-update.png.
#pragma once

#include <string_view>

namespace ombrix::updater::posix {

// The icon's PNG bytes (256 × 256).
std::string_view ProgramIconPng();

}  // namespace ombrix::updater::posix
