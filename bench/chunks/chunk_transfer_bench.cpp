// Downloads one file through the chunk works from real web servers and reports the
// rate: the production tree (LazyParallelTransferMultipleChunksWork under a
// StandardWorkflow on an AsioWorkManager, a real node selector, curl requests),
// into a preallocated file, every chunk CRC-checked, the file made durable
// (SharedFile::Flush) before the clock stops. Normally started by
// scripts/bench-chunks, which serves the file from local nginx instances.
//
//   ombrix_chunk_bench --source FILE --name NAME --nodes HOST:PORT[,HOST:PORT...]
//                      --dest DIR [--chunk-size BYTES] [--task-threads N]
//                      [--chunk-concurrency N]
//
// FILE is the served copy (read once, before the clock starts, for the chunk
// checksums); it must be reachable at http://HOST:PORT/P/K/V/NAME. Prints one line
// of key=value pairs; the exit status is 0 only when every chunk arrived intact.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "driver_support.h"
#include "file/posix/filesystem_impl.h"
#include "file/shared_file.h"
#include "http/curl_request_factory.h"
#include "http/session_factory.h"
#include "manifest/file_manifest.h"
#include "manifest/node_list_manifest.h"
#include "manifest/node_manifest.h"
#include "manifest/node_statistics.h"
#include "selection/proportional_gambling_transfer_optimizer.h"
#include "support/fake_transfer_work_interface.h"
#include "work/asio_work_manager.h"
#include "work/standard_workflow.h"
#include "workflow/transfer_chunk_works.h"
#include "workflow/transfer_shared_file_data.h"

namespace ombrix {
namespace {

using bench::CpuSeconds;
using bench::Split;

// Each CreateProxy call returns a new EmptyProxy; the factory is given to the CurlRequestFactory
// in Run, so every request it builds gets one.
class NoProxyFactory : public http::ProxyFactory {
 public:
  std::shared_ptr<http::Proxy> CreateProxy() override { return std::make_shared<http::EmptyProxy>(); }
};

// Ends the wait at the root's completion or at the first retryable error the
// workflow stops on.
class Finish : public WorkCompleteCallback, public WorkflowRetryableErrorCallback {
 public:
  void OnWorkComplete(const std::shared_ptr<Work>&, const WorkStatus& status) override { Set(status, "complete"); }
  void OnWorkflowRetryableError(const std::shared_ptr<Workflow>&, const std::shared_ptr<Work>&,
                                const WorkStatus& status) override {
    Set(status, "retryable error");
  }
  // Blocks until Set has run once, then returns that call's status with "complete" or "retryable
  // error"; the predicate also covers a Set that ran before Wait was entered.
  std::pair<WorkStatus, std::string> Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return ended_; });
    return {status_, how_};
  }

 private:
  // Only the first call counts: a completion arriving after a retryable error, or the reverse,
  // leaves the recorded status and reason unchanged.
  void Set(const WorkStatus& status, const char* how) {
    std::lock_guard<std::mutex> hold(lock_);
    if (ended_) return;
    ended_ = true;
    status_ = status;
    how_ = how;
    done_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable done_;
  bool ended_ = false;
  WorkStatus status_;
  std::string how_;
};

// Reads the file in chunkSize pieces and returns one CRC-32 per piece, the last one possibly
// short, setting size to the total bytes read. A 2.5 MiB file with 1 MiB chunks gives three
// checksums, the last over 512 KiB; an empty file gives none and size 0.
std::vector<std::uint32_t> ComputeChunkChecksums(const std::string& path, std::uint32_t chunkSize,
                                                 std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> buffer(chunkSize);
  std::vector<std::uint32_t> checksums;
  size = 0;
  for (;;) {
    std::size_t filled = 0;
    // read may return fewer bytes than asked, so the chunk is refilled until it is full or the
    // file ends.
    while (filled < chunkSize) {
      const ssize_t got = ::read(fd, buffer.data() + filled, chunkSize - filled);
      if (got < 0) {
        ::close(fd);
        throw std::runtime_error("cannot read " + path);
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    // End of file exactly on a chunk boundary: no empty chunk is added.
    if (filled == 0) break;
    checksums.push_back(Crc32(buffer.data(), filled));
    size += filled;
    // A short chunk can only be the last one, so the loop stops without another read.
    if (filled < chunkSize) break;
  }
  ::close(fd);
  return checksums;
}

// The checksums of the source, kept next to it (<source>.crc-<chunk size>: the
// size, then one checksum per chunk) so a profile of the run shows the download only.
std::vector<std::uint32_t> ChunkChecksums(const std::string& path, std::uint32_t chunkSize, std::uint64_t& size) {
  namespace fs = std::filesystem;
  // The chunk size is part of the name, so caches for different sizes sit side by side.
  const fs::path cache = path + ".crc-" + std::to_string(chunkSize);
  std::error_code error;
  // The cache is used only if it is at least as new as the source; error is tested last so a
  // failed read of the source's time rejects the cache.
  if (fs::exists(cache, error) && fs::last_write_time(cache, error) >= fs::last_write_time(path, error) && !error) {
    if (FILE* in = std::fopen(cache.c_str(), "rb")) {
      std::vector<std::uint32_t> checksums;
      bool good = std::fread(&size, sizeof size, 1, in) == 1;
      if (good) {
        // The count is size divided by chunkSize, rounded up: 2,621,440 bytes at 1,048,576 gives 3
        // entries.
        checksums.resize((size + chunkSize - 1) / chunkSize);
        good = std::fread(checksums.data(), sizeof(std::uint32_t), checksums.size(), in) == checksums.size();
      }
      std::fclose(in);
      // A size that no longer matches the source rejects the cache, and the checksums are computed
      // again.
      if (good && size == fs::file_size(path, error)) return checksums;
    }
  }
  auto checksums = ComputeChunkChecksums(path, chunkSize, size);
  // If the cache cannot be written the checksums are still returned; only the next run pays for
  // computing them again.
  if (FILE* out = std::fopen(cache.c_str(), "wb")) {
    std::fwrite(&size, sizeof size, 1, out);
    std::fwrite(checksums.data(), sizeof(std::uint32_t), checksums.size(), out);
    std::fclose(out);
  }
  return checksums;
}

int Run(int argc, char** argv) {
  std::string source, name, nodesText, dest;
  std::uint32_t chunkSize = 1u << 20;
  TransferSettings settings;
  // Options come in key and value pairs; a trailing key with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--source") source = value;
    else if (key == "--name") name = value;
    else if (key == "--nodes") nodesText = value;
    else if (key == "--dest") dest = value;
    else if (key == "--chunk-size") chunkSize = static_cast<std::uint32_t>(std::stoul(value));
    else if (key == "--task-threads") settings.taskThreads = std::stoi(value);
    else if (key == "--chunk-concurrency") settings.chunkConcurrency = static_cast<std::uint32_t>(std::stoul(value));
    else {
      std::cerr << "unknown option " << key << "\n";
      return 2;
    }
  }
  // A chunk size of 0 is refused: ChunkChecksums divides by it and would read zero bytes per
  // chunk.
  if (source.empty() || name.empty() || nodesText.empty() || dest.empty() || chunkSize == 0) {
    std::cerr << "usage: " << argv[0]
              << " --source FILE --name NAME --nodes HOST:PORT[,...] --dest DIR [--chunk-size BYTES]"
                 " [--task-threads N] [--chunk-concurrency N]\n";
    return 2;
  }

  std::uint64_t size = 0;
  auto checksums = ChunkChecksums(source, chunkSize, size);
  // An empty source is refused; the destination is also opened with size - 1 as its last byte,
  // which would wrap for 0.
  if (size == 0) {
    std::cerr << "empty source\n";
    return 2;
  }
  auto manifest = std::make_shared<StandardFileManifest>(name, chunkSize, size, checksums);

  file::posix::FilesystemImpl filesystem;
  NoProxyFactory proxies;
  http::CurlRequestFactory requests{proxies};
  http::RoundRobinSessionFactory sessions;
  auto transfer = std::make_shared<test::FakeTransferWorkInterface>();
  // P, K and V form the URL path the nodes serve, /P/K/V/NAME.
  transfer->params.partnerId = "P";
  transfer->params.packageId = "K";
  transfer->params.versionId = "V";
  transfer->params.preallocate = true;
  transfer->behavior.settings = settings;
  transfer->behavior.filesystem = &filesystem;
  transfer->behavior.requestFactory = &requests;
  // Built after settings is assigned to behavior.settings, from which it takes the run's values.
  ProportionalGamblingTransferOptimizer optimizer{transfer->behavior.settings};
  transfer->behavior.transferOptimizer = &optimizer;
  transfer->SetSession(sessions.CreateSession());
  NodeListManifest::Nodes nodes;
  for (const std::string& authority : Split(nodesText, ',')) {
    // Node ids run n0, n1, … in the order given in --nodes.
    nodes.push_back(std::make_shared<StandardNodeManifest>("n" + std::to_string(nodes.size()), authority, "/", 1,
                                                           std::make_shared<NodeStatistics>()));
  }
  transfer->SetNodeList(std::make_shared<StandardNodeListManifest>(nodes));

  // The destination, preallocated as the file works leave it before its chunks run.
  std::filesystem::create_directories(dest);
  // An earlier output is removed so OpenAlways creates a fresh file rather than reusing old
  // contents.
  std::filesystem::remove(std::filesystem::path(dest) / name);
  auto fileData = std::make_shared<TransferSharedFileData>(name, size);
  auto file = filesystem.OpenFileBeneath(dest, name, file::OpenMode::OpenAlways, true, 0, size - 1);
  // The file data is marked zero-filled only when Allocate reports success.
  if (file->Allocate(size)) fileData->MarkZeroFilled();
  fileData->SetFile(file);

  // A task thread count below 1 still gets one thread.
  const unsigned threads = settings.taskThreads >= 1 ? static_cast<unsigned>(settings.taskThreads) : 1u;
  AsioWorkManager executor{threads, false};
  Finish finish;
  auto root = std::make_shared<LazyParallelTransferMultipleChunksWork>(transfer, manifest, fileData);
  // The same Finish is registered for completion here and for retryable errors below, so whichever
  // comes first ends the wait.
  root->AddCompleteCallback(&finish);
  auto workflow = StandardWorkflow::Create(root, executor, settings.workflowConcurrency);
  workflow->AddRetryableErrorCallback(&finish);

  // The clock starts after the checksums, the node list and the preallocation, so it covers only
  // the transfer and the flush.
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!workflow->Start()) {
    std::cerr << "workflow did not start\n";
    return 1;
  }
  const auto [status, how] = finish.Wait();
  const auto transferred = std::chrono::steady_clock::now();
  // Flush is inside the timed span; its own share is reported as flush_seconds (stop minus
  // transferred).
  file->Flush();
  const auto stop = std::chrono::steady_clock::now();
  const double cpuSeconds = CpuSeconds() - cpuStart;

  const double seconds = std::chrono::duration<double>(stop - start).count();
  const double flushSeconds = std::chrono::duration<double>(stop - transferred).count();
  // Success alone is not enough: the verified byte count must also equal the source size.
  const bool intact = status.result == WorkResult::Success && transfer->progress->verified == size;
  std::printf(
      "ok=%d bytes=%llu chunks=%zu chunk_size=%u seconds=%.3f flush_seconds=%.3f cpu_seconds=%.3f "
      "mb_per_s=%.1f chunks_per_s=%.0f task_threads=%d chunk_concurrency=%u\n",
      intact ? 1 : 0, static_cast<unsigned long long>(size), checksums.size(), chunkSize, seconds, flushSeconds,
      cpuSeconds, static_cast<double>(size) / 1e6 / seconds, static_cast<double>(checksums.size()) / seconds,
      settings.taskThreads, settings.chunkConcurrency);
  // On failure the reason, the result code and the verified bytes go to stderr, and the exit
  // status is 1.
  if (!intact) {
    std::fprintf(stderr, "run ended with %s, result %d, %llu of %llu bytes verified\n", how.c_str(),
                 static_cast<int>(status.result), static_cast<unsigned long long>(transfer->progress->verified.load()),
                 static_cast<unsigned long long>(size));
    return 1;
  }
  // Stop the workflow's threads before the objects they use go away.
  root.reset();
  return 0;
}

}  // namespace
}  // namespace ombrix

// Exceptions, such as an unreadable source or a non-numeric option value, give exit status 1;
// usage errors give 2.
int main(int argc, char** argv) {
  try {
    return ombrix::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ombrix_chunk_bench: " << e.what() << "\n";
    return 1;
  }
}
