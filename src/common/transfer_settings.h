// Every tunable value of the transfer service, with its default.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

// The default of the three processor-derived counts: n + 2 with n the number of
// logical processors raised to at least 1; n itself when n + 2 would not fit in
// 32 unsigned bits.
std::uint32_t ProcessorDerivedDefault(std::uint32_t processors);

// A copyable value record. A default-constructed record holds every default for
// this machine; the service copies it and never reads the caller's record again.
// Durations carry their unit in the comment of the field.
struct TransferSettings {
  TransferSettings();
  // Defaults as on a machine reporting `processors` logical processors.
  explicit TransferSettings(std::uint32_t processors);

  std::string manifestHost;                                     // authority of the manifest service
  std::string transfersFolder = "Farrowgate/Ombrix/transfers";  // below the temporary folder
  std::string logsFolder = "Farrowgate/Ombrix/logs";            // below the temporary folder
  std::int32_t logLevel = -9;
  std::int32_t manifestRetries = 4;
  std::uint32_t manifestConnectTimeout = 10;  // seconds
  std::uint32_t manifestTimeout = 30;         // seconds
  // What the manifest stage (package manifest, signature, node list) may spend
  // waiting for the manifest host in all: over every try and every retry of the
  // transfer, so that retries never multiply it; once it is spent the transfer ends
  // (Network, not retryable). 0: no such limit.
  std::uint32_t manifestStageTimeout = 30;  // seconds
  // A request for a document (manifest, signature, node list, geolocation) that
  // receives less than documentLowSpeedLimit bytes per second for
  // documentLowSpeedTime seconds is given up (TimedOut): a host that hangs or
  // trickles costs seconds, not the whole-request limit. Chunk requests have the
  // selector's limits. 0 in either: no check.
  std::uint32_t documentLowSpeedLimit = 1024;  // bytes per second
  std::uint32_t documentLowSpeedTime = 10;     // seconds
  std::int32_t chunkTransferRetries = 4;
  std::int32_t chunkRequestRetries = 4;
  std::uint32_t minConnectTimeout = 3;             // seconds
  std::uint32_t maxConnectTimeout = 15;            // seconds
  std::int32_t explorationConnectTimeout = 2;      // seconds
  std::uint32_t minRequestTimeout = 10;            // seconds
  std::uint32_t explorationMinRequestTimeout = 3;  // seconds
  std::uint32_t expectedThreadRate = 7168;         // bytes per second
  std::uint32_t explorationThreadRate = 32768;     // bytes per second
  std::uint32_t minLowSpeedTime = 5;               // seconds
  std::uint32_t maxLowSpeedTime = 60;              // seconds
  std::uint32_t explorationLowSpeedTime = 3;       // seconds
  std::int32_t rateWindow = 10;                    // seconds
  std::uint32_t remainingRefreshInterval = 500;    // milliseconds
  std::uint32_t writeCacheDivisor = 349525;
  std::uint32_t controlThreads = 1;
  std::int32_t taskThreads;
  std::uint32_t workflowConcurrency;
  std::uint32_t chunkConcurrency;
  // The most chunk requests one transfer keeps in flight. Below it the number
  // adapts to the path while the transfer runs (http::RequestConcurrency), and a
  // download keeps that many chunks and files in work when it exceeds
  // chunkConcurrency. Requests wait on their own threads, never on the task
  // executor's.
  std::uint32_t requestConcurrency = 64;
  // The most chunk requests one transfer keeps in flight to one content node (at
  // least 1): hosts commonly limit connections per address, and a node that says
  // it is busy (503, 429) gets fewer, down to what it last served well.
  std::uint32_t maxConnectionsPerNode = 8;
  // The most bytes per second the service receives, all its requests together;
  // 0: no limit. TransferService::SetRateLimit changes it while transfers run.
  std::uint64_t maxBytesPerSecond = 0;
  bool allowExecute = true;
  // A download leaves alone, unread, each file that its destination's installed
  // record shows unchanged since it was verified. Off: every byte is checked (a
  // repair).
  bool trustInstalledStamps = true;
  std::uint32_t proxyResolveTimeout = 5000;    // milliseconds
  std::uint32_t proxyConnectTimeout = 5000;    // milliseconds
  std::uint32_t proxySendTimeout = 5000;       // milliseconds
  std::uint32_t proxyReceiveTimeout = 5000;    // milliseconds
  std::uint32_t analyticsConnectTimeout = 10;  // seconds
  std::uint32_t analyticsTimeout = 10;         // seconds
  std::uint32_t analyticsRetries = 1;
  std::uint32_t periodicEventInterval = 300;  // seconds
  std::uint32_t optimizerRounds = 50;
  std::uint32_t optimizerSampleBudget = 10000;
  double statisticsAlpha = 0.3;
  double optimizerWeightFloor = 0.05;
  // When not 0, the most any request may take to connect, whatever it asks
  // (manifests, geolocation, content nodes, analytics, a proxy): it caps each
  // connect timeout above and below. The service applies it
  // (WithConnectTimeout).
  std::uint32_t connectTimeout = 0;  // seconds
  std::string geolocationUrl;
  // Short: only a package with a geofence waits for the country at all.
  std::uint32_t geolocationConnectTimeout = 2;  // seconds
  std::uint32_t geolocationTimeout = 3;         // seconds
  std::uint32_t geolocationRetries = 0;

  bool operator==(const TransferSettings&) const = default;
};

// `settings` with their connectTimeout, when set, in every connect timeout it
// bounds.
TransferSettings WithConnectTimeout(const TransferSettings& settings);

// The chunks of one file worked on at once, downloading or verifying: a setting of
// 0 would leave a file's chunks waiting for ever, so it means 1.
inline std::uint32_t ChunkConcurrencyOf(const TransferSettings& settings) {
  return settings.chunkConcurrency == 0 ? 1 : settings.chunkConcurrency;
}

}  // namespace ombrix
