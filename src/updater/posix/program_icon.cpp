/*
 * Exposes the PNG icon linked into the binary as a view over the resource bytes, without copying
 * them.
 */
#include "updater/posix/program_icon.h"

#include <cstddef>

extern const unsigned char kProgramIconResource[];
extern const std::size_t kProgramIconResourceSize;

namespace ombrix::updater::posix {

std::string_view ProgramIconPng() {
  return {reinterpret_cast<const char*>(kProgramIconResource), kProgramIconResourceSize};
}

}  // namespace ombrix::updater::posix
