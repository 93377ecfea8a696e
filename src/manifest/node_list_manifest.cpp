/*
 * Reads a node list from an "ArrayOfNodeInfo" tree. Each "NodeInfo" child becomes its own
 * StandardNodeManifest, the collected list is normalised by weight and then cut to kMaxNodes, and
 * only the finished list replaces the stored one.
 */
#include "manifest/node_list_manifest.h"

#include <algorithm>

#include <boost/property_tree/ptree.hpp>

#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

void NormaliseNodeWeights(NodeListManifest::Nodes& nodes) {
  std::uint64_t total = 0;  // 64 bits: the sum of 32-bit weights must not wrap to 0
  for (const auto& node : nodes) total += node->GetWeight();
  if (total > 0) {
    // Example: weights 0, 3, 0, 2 sum to 5, so both zero-weight nodes go and 3, 2 remain.
    std::erase_if(nodes, [](const auto& node) { return node->GetWeight() == 0; });
  } else {
    for (const auto& node : nodes) node->ResetWeight();
  }
}

void StandardNodeListManifest::Read(const boost::property_tree::ptree& tree) {
  const auto& root = RequiredChild(tree, "ArrayOfNodeInfo");
  Nodes read;
  for (const auto& [key, child] : root) {
    if (key != "NodeInfo") continue;
    auto node = std::make_shared<StandardNodeManifest>();
    node->Read(child);
    read.push_back(std::move(node));
  }
  if (read.empty()) throw ManifestParseException();
  NormaliseNodeWeights(read);
  if (read.size() > kMaxNodes) {
    // A sorted copy picks the kMaxNodes heaviest; stable_sort keeps the first of equal weight, and
    // erasing from read keeps the survivors in document order.
    Nodes heaviest = read;
    std::stable_sort(heaviest.begin(), heaviest.end(),
                     [](const auto& a, const auto& b) { return a->GetWeight() > b->GetWeight(); });
    heaviest.resize(kMaxNodes);
    std::erase_if(read, [&heaviest](const auto& node) {
      return std::find(heaviest.begin(), heaviest.end(), node) == heaviest.end();
    });
  }
  nodes = std::move(read);
}

}  // namespace ombrix
