/*
 * Keeps two speed models on top of the NodeStatistics counters. The first is a running mean with a
 * sum of squared deviations, where an error is folded in as several copies of its sample in one
 * step. The second is an exponentially weighted mean and variance. Each Update changes the base
 * counters first, outside the lock, and then changes the model under the lock. GetDistribution
 * reads the model under that same lock.
 */
#include "selection/normal_node_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/property_tree/ptree.hpp>

#include "http/request_result.h"

namespace ombrix {

void NormalNodeStatistics::Write(boost::property_tree::ptree& tree) const {
  NodeStatistics::Write(tree);
  const auto [modelMean, variance] = GetDistribution();
  tree.put("Average Request Speed", SaturatingUnsigned(modelMean));
  tree.put("Standard Deviation", SaturatingUnsigned(std::sqrt(variance)));
}

void NormalNodeStatistics::Update(const http::RequestResult& result) {
  NodeStatistics::Update(result);
  const double x = SpeedSample(result);
  MutexLock guard(lock);
  // Worked example: with 95 samples an error counts as 95 / 10 + 1 = 10 samples, and with 0
  // samples it counts as 1.
  const std::uint64_t repeats = IsErrorResult(result) ? sampleCount / 10 + 1 : 1;
  const double before = static_cast<double>(sampleCount);
  const double after = before + static_cast<double>(repeats);
  const double delta = x - mean;
  if (repeats == 1) {
    mean += delta / after;
    spread += (x - mean) * delta;
  } else {
    // `repeats` equal samples folded in at once: the same mean and spread as that
    // many single steps, in constant time (a long error run would otherwise loop
    // hundreds of millions of times under the lock).
    mean += delta * static_cast<double>(repeats) / after;
    // This is the closed form of `repeats` single steps with the same x: the spread grows by
    // delta² · before · repeats / after. With before = 0 nothing is added, since one value alone
    // has no deviation.
    spread += delta * delta * before * static_cast<double>(repeats) / after;
  }
  // Saturates instead of wrapping: a wrapped count would make the next step divide by 0.
  sampleCount = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sampleCount + repeats, std::numeric_limits<std::uint32_t>::max()));
}

std::pair<double, double> NormalNodeStatistics::GetDistribution() const {
  MutexLock guard(lock);
  // Divides by n − 1 for the sample variance. Below two samples there is nothing to divide, so 1.0
  // stands in as the variance.
  if (sampleCount > 1) return {mean, spread / (sampleCount - 1)};
  return {mean, 1.0};
}

std::uint32_t NormalNodeStatistics::GetSampleCount() const {
  MutexLock guard(lock);
  return sampleCount;
}

ExponentialNormalNodeStatistics::ExponentialNormalNodeStatistics(std::uint32_t sampleCount, double mean,
                                                                 double variance, double alpha)
    : NormalNodeStatistics(sampleCount, mean, variance), alpha(alpha) {}

ExponentialNormalNodeStatistics::ExponentialNormalNodeStatistics(const ExponentialNormalNodeStatistics& prototype)
    : NormalNodeStatistics(), alpha(prototype.alpha) {
  // The prototype's model is read under the prototype's own lock, since another thread may be
  // updating it.
  MutexLock guard(prototype.lock);
  sampleCount = prototype.sampleCount;
  mean = prototype.mean;
  spread = prototype.spread;
}

void ExponentialNormalNodeStatistics::Update(const http::RequestResult& result) {
  NodeStatistics::Update(result);
  const double x = SpeedSample(result);
  MutexLock guard(lock);
  if (sampleCount < std::numeric_limits<std::uint32_t>::max()) ++sampleCount;
  const double oldMean = mean;
  // Worked example: with alpha 0.1, mean 100 and sample 200, the mean becomes 110, and the spread
  // becomes 90 · 0.1 · 100 = 900 plus 0.9 times the old spread.
  mean = (1.0 - alpha) * oldMean + alpha * x;
  spread = (x - mean) * alpha * (x - oldMean) + (1.0 - alpha) * spread;
}

std::pair<double, double> ExponentialNormalNodeStatistics::GetDistribution() const {
  MutexLock guard(lock);
  return {mean, spread};
}

}  // namespace ombrix
