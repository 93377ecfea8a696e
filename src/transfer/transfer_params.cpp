/*
 * Builds the stored form of TransferParams as tree members and draws new transfer identifiers.
 * DescribeParams writes transferId first, then the four other texts, and WriteRecordJson keeps
 * that member order in the record.
 */
#include "transfer/transfer_params.h"

#include "transfer/params_description.h"

#include <cstdint>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace ombrix {

void DescribeParams(const TransferParams& params, boost::property_tree::ptree& tree) {
  DescribeParamsId(params, tree);
  tree.add("partnerId", params.partnerId);
  tree.add("packageId", params.packageId);
  tree.add("versionId", params.versionId);
  tree.add("destPath", params.destPath);
}

void DescribeParamsId(const TransferParams& params, boost::property_tree::ptree& tree) {
  tree.add("transferId", params.transferId);
}

std::string NewTransferId() {
  // The generator draws from the operating system's entropy source; it sets the
  // version (4) and variant (10xx) bits itself.
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * id.size());
  // Each of the 16 bytes gives two digits, high nibble first, so 0x4F becomes "4f".
  for (const std::uint8_t byte : id) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace ombrix
