// Package manifests and node lists as a publisher writes them: the documents that
// StandardPackageManifest and StandardNodeListManifest read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/package_manifest.h"
#include "manifest/package_version_manifest.h"

namespace ombrix {

// What a package document says.
struct PackageDocument {
  std::string id;
  std::string name;
  std::string partnerId;
  std::string versionId;
  std::string run;  // written also when empty
  bool isActive = true;
  std::optional<PackageVersionManifest> version;
  PackageManifest::Files files;
};

// One content node of a node list. The path is written as given (the reader makes
// it start and end with "/").
struct NodeListEntry {
  std::string nodeId;
  std::string host;
  std::string path;
  std::uint32_t weight = 1;
};

// Both writers give one line ending in "\n", without an XML declaration, elements
// in a fixed order and every text escaped, so that the reader gets each value back
// exactly: a text never gains or loses a character. The same input always gives
// the same bytes (a signature vouches for them). They check nothing: what the
// reader would refuse (an empty id, a run file the files do not hold, no node) is
// written as well, so a publisher reads the document back before it publishes it.

// "package": id, name, partnerId, versionId, run; "isActive" only when false; the
// version record when there is one ("policy" left out while it is NotGiven); then
// every file in order, its checksums 8 lower-case hexadecimal digits each.
std::string WritePackageDocument(const PackageDocument& package);

// "ArrayOfNodeInfo": one "NodeInfo" per entry, in order.
std::string WriteNodeListDocument(const std::vector<NodeListEntry>& nodes);

}  // namespace ombrix
