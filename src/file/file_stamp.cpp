/*
 * Judges whether a stamp's times lie far enough in the past.
 */
#include "file/file_stamp.h"

#include <algorithm>

namespace ombrix::file {

bool FileStamp::IsSettled(std::int64_t stampedAtNs) const {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const bool wholeSeconds = mtimeNs % kSecond == 0 && ctimeNs % kSecond == 0;
  // Example: both times at exactly 5 s require stampedAtNs past 7 s.
  const std::int64_t granularity = wholeSeconds ? 2 * kSecond : 0;
  return std::max(mtimeNs, ctimeNs) + granularity < stampedAtNs;
}

}  // namespace ombrix::file
