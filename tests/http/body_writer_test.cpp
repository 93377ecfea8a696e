/*
 * Checks that StringstreamWriter reports each append to its std::ostream as a RequestResult.
 * Success carries the byte count. Once the stream is bad or throws, the result is WriteFailed with
 * zero bytes, and no exception escapes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "http/stringstream_writer.h"

namespace ombrix::http {
namespace {

TEST(StringstreamWriter, AppendsUntilTheStreamFails) {
  std::ostringstream stream;
  StringstreamWriter writer(stream);
  // An empty write counts as Complete.
  EXPECT_EQ(State::Complete, writer.Write("", 0).state);
  RequestResult result = writer.Write("hello", 5);
  EXPECT_EQ(State::Complete, result.state);
  EXPECT_EQ(5u, result.bytesReceived);
  EXPECT_EQ("hello", stream.str());

  stream.setstate(std::ios::badbit);
  RequestResult failed = writer.Write("more", 4);
  EXPECT_EQ(State::WriteFailed, failed.state);
  EXPECT_EQ(0u, failed.bytesReceived);

  // A stream that reports failure by throwing (its buffer takes nothing).
  struct RefusingBuffer : std::streambuf {
  } full;
  std::ostream throwing(&full);
  // The default streambuf overflow returns eof, so the first character fails and sets badbit. With
  // this exceptions mask, that throws inside Write.
  throwing.exceptions(std::ios::badbit | std::ios::failbit);
  StringstreamWriter strict(throwing);
  RequestResult thrown{};
  EXPECT_NO_THROW(thrown = strict.Write("data", 4));
  EXPECT_EQ(State::WriteFailed, thrown.state);
  EXPECT_EQ(0u, thrown.bytesReceived);
}

}  // namespace
}  // namespace ombrix::http
