/*
 * Checks how a geolocation manifest is read from a JSON property tree. Named members are copied as
 * text and others ignored, ip and a two-letter ASCII country code are required, and every failure,
 * from malformed JSON to a bad code, is a ManifestParseException.
 */
#include "manifest/geolocation_manifest.h"

#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "manifest/manifest_document.h"
#include "manifest/manifest_exceptions.h"

namespace ombrix {
namespace {

// Parses with the same JSON reader the manifests use, so malformed text and invalid members both
// surface from this call.
StandardGeolocationManifest ReadGeo(const std::string& json) {
  std::istringstream stream(json);
  boost::property_tree::ptree tree;
  ReadJsonDocument(stream, tree);
  StandardGeolocationManifest geo;
  geo.Read(tree);
  return geo;
}

TEST(GeolocationRead, ReadsMembersAndIgnoresOthers) {
  // latitude and the nested extra object are not read and do not disturb the rest.
  const auto geo = ReadGeo(R"({"ip":"192.0.2.7","country_code":"SE","country_name":"Sweden","country_code3":"SWE",)"
                           R"("continent_code":"EU","isp":"Net AB","latitude":59.3,"extra":{"a":[1,2]}})");
  EXPECT_EQ(geo.GetIp(), "192.0.2.7");
  EXPECT_EQ(geo.GetCountryCode(), "SE");
  EXPECT_EQ(geo.GetCountryName(), "Sweden");
  EXPECT_EQ(geo.GetCountryCode3(), "SWE");
  EXPECT_EQ(geo.GetContinentCode(), "EU");
  EXPECT_EQ(geo.GetIsp(), "Net AB");
}

TEST(GeolocationRead, OptionalMembersDefaultToEmpty) {
  // The code keeps its case as written; absent optional members read as empty strings.
  const auto geo = ReadGeo(R"({"ip":"192.0.2.7","country_code":"se"})");
  EXPECT_EQ(geo.GetCountryCode(), "se");
  EXPECT_EQ(geo.GetIsp(), "");
  EXPECT_EQ(geo.GetCountryName(), "");
}

TEST(GeolocationRead, ScalarsKeepTheirTextAsWritten) {
  // The property tree keeps scalars as their text, so the number 1234 reads as "1234" and null as
  // "null".
  const auto geo = ReadGeo(R"({"ip":1234,"country_code":"NO","isp":null})");
  EXPECT_EQ(geo.GetIp(), "1234");
  EXPECT_EQ(geo.GetIsp(), "null");
}

// The answer comes from the network and its code reaches the terminal: two ASCII
// letters or no country at all.
TEST(GeolocationRead, CountryCodeIsTwoAsciiLetters) {
  for (const char* code : {"SE", "no", "Gb"}) {
    EXPECT_EQ(ReadGeo(std::string(R"({"ip":"1.2.3.4","country_code":")") + code + R"("})").GetCountryCode(), code);
  }
  // Refused: wrong lengths, digits, control characters and escape sequences, non-ASCII letters, a
  // leading space and the word true.
  for (const char* code : {"S", "SWE", "S1", "12", "\\u001b[2J", "S\\u0007", "\\u00c5X", "\\u009b1", " SE", "true"}) {
    EXPECT_THROW(ReadGeo(std::string(R"({"ip":"1.2.3.4","country_code":")") + code + R"("})"), ManifestParseException)
        << code;
  }
  // The bare literal becomes the four-letter text true, so it fails like the quoted word.
  EXPECT_THROW(ReadGeo(R"({"ip":"1.2.3.4","country_code":true})"), ManifestParseException);
}

TEST(GeolocationRead, RequiredMembers) {
  // An empty value counts as missing for both required members.
  EXPECT_THROW(ReadGeo(R"({"ip":"1.2.3.4","country_code":""})"), ManifestParseException);
  EXPECT_THROW(ReadGeo(R"({"ip":"","country_code":"SE"})"), ManifestParseException);
  EXPECT_THROW(ReadGeo(R"({"country_code":"SE"})"), ManifestParseException);
  EXPECT_THROW(ReadGeo(R"({"ip":"1.2.3.4"})"), ManifestParseException);
  // The object is never closed.
  EXPECT_THROW(ReadGeo(R"({"ip":"1.2.3.4","country_code":"SE")"), ManifestParseException);
  EXPECT_THROW(ReadGeo("<xml/>"), ManifestParseException);
}

}  // namespace
}  // namespace ombrix
