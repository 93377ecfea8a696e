// A transfer's parameters as entries of a property tree: the stored record's
// format and how work records name their transfer.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include "transfer/transfer_params.h"

namespace ombrix {

// "transferId", "partnerId", "packageId", "versionId", "destPath", each as its text.
void DescribeParams(const TransferParams& params, boost::property_tree::ptree& tree);
// "transferId" only.
void DescribeParamsId(const TransferParams& params, boost::property_tree::ptree& tree);

}  // namespace ombrix
