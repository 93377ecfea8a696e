// Downloads a package with the Ombrix transfer service and shows its progress.
//
//   download HOST PARTNER PACKAGE DESTINATION [TRUST_KEY [GEOLOCATION_URL]]
//
// HOST is the manifest host (host[:port]); DESTINATION an absolute folder;
// TRUST_KEY the public key (base64 or PEM) the package's manifest is signed with.
#include <ombrix.h>

#include <cstdio>

// Called on the thread that runs the transfer (here the main thread).
struct Shown : ombrix::TransferObserver {
  void OnProgress(const ombrix::TransferStatus& status) override {
    std::fprintf(stderr, "\r%3d %%  %llu of %llu bytes", ombrix::ProgressPercent(status),
                 static_cast<unsigned long long>(status.transferredBytes),
                 static_cast<unsigned long long>(status.totalBytes));
  }
};

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST PARTNER PACKAGE DESTINATION [TRUST_KEY [GEOLOCATION_URL]]\n", argv[0]);
    return 64;
  }
  ombrix::TransferSettings settings;  // sized to this machine's processors
  settings.manifestHost = argv[1];
  if (argc > 6) settings.geolocationUrl = argv[6];
  ombrix::ServiceEnvironment environment;  // proxies and the rest from the process's environment
  environment.analytics = false;
  if (argc > 5) environment.trustKey = argv[5];
  ombrix::TransferService service(settings, environment);

  // Create, start into the folder, retry network faults (5 times, waits from 1 s
  // doubling), erase the transfer's record at the end.
  Shown shown;
  const ombrix::RunResult result = ombrix::RunTransfer(
      service, {.partnerId = argv[2], .packageId = argv[3], .destPath = argv[4]}, shown);
  if (result.Complete()) {
    std::fprintf(stderr, "\nversion %s of %s is in %s\n", result.status.versionId.c_str(),
                 result.status.packageId.c_str(), result.status.destPath.c_str());
    return 0;
  }
  std::fprintf(stderr, "\nfailed: %s\n", result.status.errorCause.c_str());
  return 1;
}
