#include "manifest/geolocation_manifest.h"

#include <boost/property_tree/ptree.hpp>

#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {

void StandardGeolocationManifest::Read(const boost::property_tree::ptree& tree) {
  StandardGeolocationManifest read;
  read.ip = RequiredText(tree, "ip");
  read.countryCode = RequiredText(tree, "country_code");
  read.countryName = OptionalText(tree, "country_name").value_or("");
  read.countryCode3 = OptionalText(tree, "country_code3").value_or("");
  read.continentCode = OptionalText(tree, "continent_code").value_or("");
  read.isp = OptionalText(tree, "isp").value_or("");
  // A country code is two ASCII letters: the answer comes from the network, and
  // the code reaches a geofence refusal, the work log and the terminal.
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (read.ip.empty() || read.countryCode.size() != 2 || !letter(read.countryCode[0]) || !letter(read.countryCode[1])) {
    throw ManifestParseException();
  }
  *this = std::move(read);
}

}  // namespace ombrix
