/*
 * Tests how a node list is read from XML, and how one node record is written and cloned. Small
 * builders put NodeInfo elements inside an ArrayOfNodeInfo root, and ReadNodes parses that text
 * through ReadXmlDocument and StandardNodeListManifest::Read. The cases cover defaults, the
 * normalising of paths and weights, the cap on list length, the host grammar and the documents
 * that must raise ManifestParseException.
 */
#include "manifest/node_list_manifest.h"

#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"
#include "manifest/node_statistics.h"

namespace ombrix {
namespace {

StandardNodeListManifest ReadNodes(const std::string& xml) {
  std::istringstream stream(xml);
  boost::property_tree::ptree tree;
  ReadXmlDocument(stream, tree);
  StandardNodeListManifest list;
  list.Read(tree);
  return list;
}

// Extra is added after Host, which is how callers attach Path or Weight children.
std::string Node(const std::string& id, const std::string& host, const std::string& extra = "") {
  return "<NodeInfo><NodeId>" + id + "</NodeId><Host>" + host + "</Host>" + extra + "</NodeInfo>";
}

std::string List(const std::string& nodes) { return "<ArrayOfNodeInfo>" + nodes + "</ArrayOfNodeInfo>"; }

std::string Weighted(const std::string& id, const std::string& weight) {
  return Node(id, id + ".example", "<Weight>" + weight + "</Weight>");
}

TEST(NodeListRead, ReadsNodesWithDefaultsAndOwnStatistics) {
  // The comment and the unknown Other element are skipped, so only the two NodeInfo elements
  // become nodes.
  const auto list = ReadNodes(List("<!-- c -->" + Node("n1", "a.example:8080") + "<Other/>" +
                                   Node("n2", "b.example", "<Path>/content/</Path>")));
  const auto& nodes = list.GetNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->GetNodeId(), "n1");
  EXPECT_EQ(nodes[0]->GetHost(), "a.example:8080");
  // A node without Path gets /packages/, and a node without Weight gets 1.
  EXPECT_EQ(nodes[0]->GetPath(), "/packages/");
  EXPECT_EQ(nodes[0]->GetWeight(), 1u);
  EXPECT_EQ(nodes[1]->GetPath(), "/content/");
  ASSERT_TRUE(nodes[0]->GetStatistics());
  // Each node has its own statistics object rather than a shared one.
  EXPECT_NE(nodes[0]->GetStatistics(), nodes[1]->GetStatistics());
  EXPECT_EQ(nodes[0]->shared_from_this(), nodes[0]);
}

TEST(NodeListRead, PathIsNormalised) {
  auto path = [](const std::string& text) {
    return ReadNodes(List(Node("n", "h", "<Path>" + text + "</Path>"))).GetNodes()[0]->GetPath();
  };
  // A missing leading or trailing slash is added, and empty text becomes the root /.
  EXPECT_EQ(path("packages"), "/packages/");
  EXPECT_EQ(path("/content"), "/content/");
  EXPECT_EQ(path(""), "/");
  EXPECT_EQ(path("/"), "/");
  EXPECT_EQ(path("a/b/"), "/a/b/");
}

TEST(NodeListRead, WeightNormalisation) {
  auto weights = [](const std::string& nodes) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    const auto list = ReadNodes(List(nodes));
    for (const auto& node : list.GetNodes()) {
      out.emplace_back(node->GetNodeId(), node->GetWeight());
    }
    return out;
  };
  using W = std::vector<std::pair<std::string, std::uint32_t>>;
  // When any node has a positive weight, nodes of weight zero are dropped and the rest keep their
  // order. When every weight is zero, all nodes are kept with weight 1.
  EXPECT_EQ(weights(Weighted("a", "0") + Weighted("b", "3") + Weighted("c", "0")), (W{{"b", 3}}));
  EXPECT_EQ(weights(Weighted("a", "2") + Weighted("b", "0") + Weighted("c", "5")), (W{{"a", 2}, {"c", 5}}));
  EXPECT_EQ(weights(Weighted("a", "0") + Weighted("b", "0")), (W{{"a", 1}, {"b", 1}}));
  // Text that is not a number falls back to 1, and spaces around a number are tolerated.
  EXPECT_EQ(weights(Weighted("a", "heavy") + Weighted("b", " 7 ")), (W{{"a", 1}, {"b", 7}}));
  // Weights whose 32-bit sum wraps to 0 still count as positive.
  EXPECT_EQ(weights(Weighted("a", "2147483648") + Weighted("b", "2147483648") + Weighted("c", "0")),
            (W{{"a", 2147483648u}, {"b", 2147483648u}}));
}

// A hostile list of twenty thousand nodes keeps the heaviest few hundred, in
// document order: memory and the choice per chunk stay bounded.
TEST(NodeListRead, AHugeListKeepsItsHeaviestNodes) {
  std::string nodes;
  // Every thousandth node (n999, n1999 up to n19999) weighs 5. That gives 20 heavy nodes among
  // 19980 of weight 1.
  for (int i = 0; i < 20000; ++i) nodes += Weighted("n" + std::to_string(i), i % 1000 == 999 ? "5" : "1");
  const auto list = ReadNodes(List(nodes));
  const auto& kept = list.GetNodes();
  // The checks below expect 236 light nodes plus 20 heavy ones, so they pass only with a cap of
  // 256.
  ASSERT_EQ(kept.size(), NodeListManifest::kMaxNodes);
  // The 236 first of weight 1, then the 20 of weight 5 where the document has them.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // For i below 236 this subtraction wraps, but the value is then unused. At i = 236 it is 0 and
    // names n999; at i = 255 it is 19 and names n19999.
    const std::size_t heavy = i - 236;
    EXPECT_EQ(kept[i]->GetNodeId(), "n" + std::to_string(i < 236 ? i : heavy * 1000 + 999)) << i;
  }
}

// A node is where chunk requests go, never what they carry: host[:port] only.
TEST(NodeListRead, HostIsHostAndPortOnly) {
  // Bracketed IPv6, with or without a port, and underscores in names are accepted and returned
  // verbatim.
  for (const char* host : {"h", "a.example:8080", "127.0.0.1:49050", "[::1]:80", "[2001:db8::1]", "n_1.example"}) {
    EXPECT_EQ(ReadNodes(List(Node("n", host))).GetNodes()[0]->GetHost(), host);
  }
  // These are rejected: user info, path, query and fragment parts, port 0, 65536 or empty, no host
  // name, spaces, a scheme, an unclosed bracket, a backslash and a percent escape.
  for (const char* host : {"admin:pw@127.0.0.1:49050", "user@h", "@h", "h/other/path", "h?token=1", "h#f", "h:0",
                           "h:65536", "h:", ":80", "h x", "http://h", "[::1", "h\\x", "h%2f"}) {
    // A valid node comes first, so a single bad host fails the whole list instead of being
    // skipped.
    EXPECT_THROW(ReadNodes(List(Node("n", "ok.example") + Node("m", host))), ManifestParseException) << host;
  }
}

TEST(NodeListRead, InvalidLists) {
  // A wrong root fails, and so does a root with no NodeInfo element. An empty host or id on any
  // node, or a missing Host, fails too.
  EXPECT_THROW(ReadNodes("<Nodes/>"), ManifestParseException);
  EXPECT_THROW(ReadNodes(List("<Node/><!-- only -->")), ManifestParseException);
  EXPECT_THROW(ReadNodes(List(Node("n1", "h") + Node("n2", ""))), ManifestParseException);
  EXPECT_THROW(ReadNodes(List(Node("", "h"))), ManifestParseException);
  EXPECT_THROW(ReadNodes(List("<NodeInfo><NodeId>n</NodeId></NodeInfo>")), ManifestParseException);
}

TEST(NodeListRead, AttributesReadLikeChildren) {
  const auto list = ReadNodes(List("<NodeInfo NodeId=\"n\" Host=\"h\" Weight=\"4\"/>"));
  EXPECT_EQ(list.GetNodes()[0]->GetWeight(), 4u);
  EXPECT_EQ(list.GetNodes()[0]->GetHost(), "h");
}

TEST(NodeManifest, WriteAndClone) {
  auto statistics = std::make_shared<NodeStatistics>();
  const StandardNodeManifest node("n", "h:1", "x", 3, statistics);
  boost::property_tree::ptree tree;
  node.Write(tree);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree) keys.push_back(key);
  // Write emits the keys in this order. Node carries the host, not the node id, and the statistics
  // entries follow Weight.
  EXPECT_EQ(keys, (std::vector<std::string>{"Node", "Path", "Weight", "Requests", "Errors", "Bytes",
                                            "Average Request Speed"}));
  EXPECT_EQ(tree.get<std::string>("Node"), "h:1");
  EXPECT_EQ(tree.get<std::string>("Path"), "/x/");
  EXPECT_EQ(tree.get<std::string>("Weight"), "3");

  auto other = std::make_shared<NodeStatistics>();
  // The clone keeps the id, the host, the normalised path and the weight, but uses the statistics
  // object it is given.
  const auto clone = node.Clone(other);
  EXPECT_EQ(clone->GetNodeId(), "n");
  EXPECT_EQ(clone->GetHost(), "h:1");
  EXPECT_EQ(clone->GetPath(), "/x/");
  EXPECT_EQ(clone->GetWeight(), 3u);
  EXPECT_EQ(clone->GetStatistics(), other);
  // Resetting the clone's weight leaves the original at 3, so each holds its own weight.
  clone->ResetWeight();
  EXPECT_EQ(clone->GetWeight(), 1u);
  EXPECT_EQ(node.GetWeight(), 3u);
}

}  // namespace
}  // namespace ombrix
