// The record a chunk request exchanges with the node selector.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/request_options.h"
#include "manifest/node_list_manifest.h"
#include "manifest/node_manifest.h"
#include "selection/node_choice.h"
#include "transfer/transfer_params.h"
#include "workflow/install_plan.h"
#include "workflow/transfer_shared_map_data.h"

namespace ombrix {

namespace http {
class WriteCallback;
}

// The node choice of one chunk request with what the request needs besides: the
// node list, the transfer and the chunk. Owned by one chunk request work and used
// by one thread at a time; not thread-safe.
// Guarantee: candidateNodes never becomes empty while nodeList holds a node that
// serves byte ranges — RemoveSelectedNode starts a new pass over those nodes once
// every one was tried. A node found to serve none is never a candidate.
class OptimizedRequestParams : public NodeChoice {
 public:
  // libcurl's receive buffer for chunk downloads: fewer, larger reads on fast links.
  static constexpr std::uint32_t kChunkReceiveBufferBytes = 512 * 1024;

  // candidateNodes starts as every node of nodeList that serves ranges, in list order.
  OptimizedRequestParams(std::shared_ptr<const NodeListManifest> nodeList,
                         std::shared_ptr<TransferSharedMapData> chunk);
  OptimizedRequestParams(std::shared_ptr<const NodeListManifest> nodeList, TransferParams transferParams,
                         std::shared_ptr<TransferSharedMapData> chunk);

  // Erases SelectedNode from candidateNodes; refills the candidates from nodeList
  // when none is left.
  void RemoveSelectedNode();
  // The candidates anew: every node of nodeList that serves ranges.
  void Refill();

  // The chunk's URL on SelectedNode (see ChunkUrl), or that of the pack of its
  // `compressed` copy. Throws std::invalid_argument without SelectedNode or ChunkData.
  std::string ToUrl() const;

  // A GET of the chunk's byte range (of its `compressed` copy's frame) from ToUrl into
  // `writer`, with the selected limits, that follows no redirect. `writer` must
  // outlive every use of the options.
  http::RequestOptions ToRequestOptions(http::WriteCallback& writer) const;

  std::shared_ptr<const NodeListManifest> nodeList;
  TransferParams transferParams;
  std::shared_ptr<TransferSharedMapData> ChunkData;
  // The chunk's compressed copy to fetch instead of its bytes; nothing for the bytes.
  std::optional<CompressedChunk> compressed;
};

// The URL of `filePath` of the transfer's package on the node `host` + `path`:
// "http://" host path, then partnerId + "/", packageId + "/", versionId + "/" and
// the file path without its leading "/" resolved against it in turn as relative
// references (RFC 3986: a base path not ending in "/" loses its last segment).
// Every added text is taken literally: "%", "#" and "?" are percent-encoded, and a
// ":" in a first segment cannot turn it into a scheme, so no file name can point
// at another file, a query or a fragment. Ordinary names give exactly the plain
// resolution's result. A "\" stays in the URL as the manifest writes it.
std::string ChunkUrl(const std::string& host, const std::string& path, const TransferParams& transferParams,
                     const std::string& filePath);

}  // namespace ombrix
