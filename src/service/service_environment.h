// Where the transfer service finds the outside world.
#pragma once

#include <string>

#include "common/environment.h"
#include "common/trust_policy.h"

namespace ombrix {

// Where the service finds the outside world. The defaults are the process's
// environment (proxies, the per-user folder, the state folder of the publication
// serials) and the deployment's analytics
// endpoints; tests point them elsewhere.
struct ServiceEnvironment {
  ServiceEnvironment();

  Environment environment;
  std::string analyticsEventsUrl;
  std::string analyticsTransfersUrl;
  // The public key manifests must be signed with (base64 or PEM); empty for none.
  // A key file named by OMBRIX_TRUST_KEY_FILE in `environment` takes its place.
  std::string trustKey;
  // What the build asks of signatures beyond the key: its minimum serial
  // (OMBRIX_MIN_SERIAL) by default; whether a signature must expire is each
  // program's choice (its build option).
  TrustPolicy trustPolicy;
  // Written to the work log at every start when neither names a key, so that an
  // unsigned program says so where its runs are read; empty for no entry.
  std::string unsignedWarning;

  // False: no analytics document is posted. The geolocation is still asked for,
  // since the geofence needs the country.
  bool analytics = true;

  // Whether manifests are checked with a key (HasTrustKey).
  bool HasTrustKey() const;
  // Whether analytics documents are posted: `analytics`, unless DO_NOT_TRACK in
  // `environment` is set to anything but "" or "0".
  bool PostsAnalytics() const;
};

}  // namespace ombrix
