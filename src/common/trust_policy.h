// What a build asks of manifest signatures; plain data a library caller may set.
#pragma once

#include <cstdint>

namespace ombrix {

// What a build asks of a signature beyond its key, for what is fetched (what is
// installed is read again as it was vouched for).
struct TrustPolicy {
  // Refuse a signature that never expires. Without an expiry a client that never
  // saw a newer publication (a new machine, a wiped state folder) takes an old
  // one served as current for ever: the freeze.
  bool requireExpiry = false;
  // The oldest serial taken for the current version even when none was seen on
  // this machine: the first contact's floor against an older publication served
  // as current. 0 for none.
  std::uint64_t minimumSerial = 0;
};

}  // namespace ombrix
