// Downloads a package with the Ombrix transfer service and shows its progress.
//
//   download HOST PARTNER PACKAGE DESTINATION [GEOLOCATION_URL]
//
// HOST is the manifest host (host[:port]); DESTINATION an absolute folder.
#include <ombrix.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST PARTNER PACKAGE DESTINATION [GEOLOCATION_URL]\n", argv[0]);
    return 64;
  }
  ombrix::TransferSettings settings;  // sized to this machine's processors
  settings.manifestHost = argv[1];
  if (argc > 5) settings.geolocationUrl = argv[5];
  ombrix::ServiceEnvironment environment;  // proxies and the rest from the process's environment
  environment.analytics = false;
  ombrix::TransferService service(settings, environment);

  // A new transfer fetches its manifests at once; once Initialized it waits for a folder.
  const std::string id = service.CreateTransfer(argv[2], argv[3]).transferId;
  ombrix::TransferStatus status = service.GetStatus(id);
  for (bool started = false; !ombrix::IsTransferFinished(status) && status.error == ombrix::TransferError::None;
       status = service.GetStatus(id)) {
    if (!started && status.state == ombrix::TransferState::Initialized) {
      status = service.StartTransfer(id, argv[4]);
      started = true;
    }
    if (status.totalBytes != 0) {
      std::fprintf(stderr, "\r%3llu %%  %llu of %llu bytes", 100ULL * status.transferredBytes / status.totalBytes,
                   static_cast<unsigned long long>(status.transferredBytes),
                   static_cast<unsigned long long>(status.totalBytes));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (status.state == ombrix::TransferState::Complete) {
    std::fprintf(stderr, "\nversion %s of %s is in %s\n", status.versionId.c_str(), status.packageId.c_str(),
                 status.destPath.c_str());
    return 0;
  }
  std::fprintf(stderr, "\nfailed: %s\n", status.errorCause.c_str());
  return 1;
}
