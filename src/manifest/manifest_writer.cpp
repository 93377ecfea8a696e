/*
 * Serialises package and node-list documents by appending to one string in a fixed element order,
 * escaping every text with AppendEscaped. WritePackageDocument puts a format element of "2" first
 * only when some file has chunk ends. It writes isActive only when it is false and the version
 * record only when there is one. AppendFile writes each file in the given order.
 */
#include "manifest/manifest_writer.h"

#include <algorithm>
#include <cstdio>

#include "common/chunk_layout.h"
#include "manifest/file_manifest.h"

namespace ombrix {

namespace {

// Appends `text` with the five characters XML gives a meaning escaped.
void AppendEscaped(std::string& out, const std::string& text) {
  // Every other byte, control and non-ASCII bytes included, is copied unchanged.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

void AppendElement(std::string& out, const char* name, const std::string& text) {
  out += '<';
  out += name;
  out += '>';
  AppendEscaped(out, text);
  out += "</";
  out += name;
  out += '>';
}

// NotGiven, and any value outside the listed cases, gives null, which makes AppendVersion leave
// the policy element out.
const char* PolicyText(GeofencePolicy policy) {
  switch (policy) {
    case GeofencePolicy::None:
      return "None";
    case GeofencePolicy::Whitelist:
      return "Whitelist";
    case GeofencePolicy::Blacklist:
      return "Blacklist";
    case GeofencePolicy::NotGiven:
      break;
  }
  return nullptr;
}

void AppendVersion(std::string& out, const PackageVersionManifest& version) {
  out += "<version>";
  AppendElement(out, "id", version.GetId());
  AppendElement(out, "run", version.GetRun());
  if (const char* policy = PolicyText(version.GetPolicy())) AppendElement(out, "policy", policy);
  // The countryCodes element is written even when the list is empty.
  out += "<countryCodes>";
  for (const std::string& code : version.GetCountryCodes()) AppendElement(out, "countryCode", code);
  out += "</countryCodes></version>";
}

void AppendFile(std::string& out, const FileManifest& file) {
  out += "<file>";
  AppendElement(out, "path", file.GetPath());
  AppendElement(out, "chunksize", std::to_string(file.GetChunkSize()));
  AppendElement(out, "size", std::to_string(file.GetSize()));
  out += "<checksums>";
  // The buffer holds eight hex digits and the terminator, which fits any 32-bit value: 255 gives
  // "000000ff". The checksums are concatenated without separators, so the text is eight characters
  // per chunk.
  char digits[9];
  for (const std::uint32_t checksum : file.GetChecksums()) {
    std::snprintf(digits, sizeof digits, "%08x", checksum);
    out += digits;
  }
  out += "</checksums>";
  // The lengths and frames elements are left out when empty, which keeps files without chunk ends
  // in the older format.
  if (!file.GetChunkEnds().empty()) AppendElement(out, "lengths", ChunkLengthsText(file.GetChunkEnds()));
  if (!file.GetFrames().empty()) AppendElement(out, "frames", FramesText(file.GetFrames()));
  out += "</file>";
}

}  // namespace

std::string WritePackageDocument(const PackageDocument& package) {
  std::string out = "<package>";
  // Chunk lengths need format 2; everything else stays readable by every client.
  const bool lengths = std::any_of(package.files.begin(), package.files.end(),
                                   [](const auto& file) { return !file->GetChunkEnds().empty(); });
  // The format element comes first, ahead of id.
  if (lengths) AppendElement(out, "format", "2");
  AppendElement(out, "id", package.id);
  AppendElement(out, "name", package.name);
  AppendElement(out, "partnerId", package.partnerId);
  AppendElement(out, "versionId", package.versionId);
  AppendElement(out, "run", package.run);
  // true is the default, so only false is written.
  if (!package.isActive) AppendElement(out, "isActive", "false");
  if (package.version) AppendVersion(out, *package.version);
  out += "<files>";
  for (const auto& file : package.files) AppendFile(out, *file);
  out += "</files></package>\n";
  return out;
}

std::string WriteNodeListDocument(const std::vector<NodeListEntry>& nodes) {
  std::string out = "<ArrayOfNodeInfo>";
  for (const NodeListEntry& node : nodes) {
    out += "<NodeInfo>";
    AppendElement(out, "NodeId", node.nodeId);
    AppendElement(out, "Host", node.host);
    AppendElement(out, "Path", node.path);
    AppendElement(out, "Weight", std::to_string(node.weight));
    out += "</NodeInfo>";
  }
  out += "</ArrayOfNodeInfo>\n";
  return out;
}

}  // namespace ombrix
