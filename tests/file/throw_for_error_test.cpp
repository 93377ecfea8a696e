/*
 * Checks how platform error numbers become exceptions. ThrowForError turns a 32-bit code into the
 * exception for its kind, and zero means success. posix::ClassifyErrno sorts errno values into the
 * same ErrorKind set, and posix::ThrowForErrno throws for them. Memory codes surface as
 * std::bad_alloc rather than a file exception, and any code outside the table becomes
 * UnknownException. A small Range subclass makes BoundedData's bounds checks callable on a
 * concrete object.
 */
#include "file/throw_for_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>

#include "file/bounded_data.h"
#include "file/file_exceptions.h"
#include "file/posix/errno_error.h"

namespace ombrix::file {
namespace {

TEST(ThrowForError, ZeroDoesNotThrow) {
  EXPECT_NO_THROW(ThrowForError(0));
  EXPECT_NO_THROW(posix::ThrowForErrno(0));
}

TEST(ThrowForError, WindowsCodesMapToTheirKinds) {
  // Each code is streamed into the failure message, so a wrong mapping names the number that
  // broke.
  for (std::uint32_t code : {2u, 3u, 15u, 20u, 53u, 55u}) EXPECT_THROW(ThrowForError(code), NotFoundException) << code;
  for (std::uint32_t code : {5u, 19u, 82u, 1314u, 10013u, 10045u}) {
    EXPECT_THROW(ThrowForError(code), InaccessibleException) << code;
  }
  for (std::uint32_t code : {6u, 50u, 87u, 111u, 123u, 161u, 267u, 582u, 583u, 10022u, 10063u}) {
    EXPECT_THROW(ThrowForError(code), BadPathException) << code;
  }
  for (std::uint32_t code : {16u, 32u, 33u, 80u, 108u, 142u, 145u, 170u, 183u, 2401u, 2404u}) {
    EXPECT_THROW(ThrowForError(code), InUseException) << code;
  }
  for (std::uint32_t code : {39u, 112u, 223u, 314u}) EXPECT_THROW(ThrowForError(code), InsufficientSpaceException);
  EXPECT_THROW(ThrowForError(1006), InvalidMapException);
}

TEST(ThrowForError, MemoryCodesAreBadAllocation) {
  for (std::uint32_t code : {8u, 14u}) {
    try {
      ThrowForError(code);
      // Reaching this line means nothing was thrown. A throw of any type other than std::bad_alloc
      // escapes the try and fails the test on its own.
      ADD_FAILURE() << code;
    } catch (const std::bad_alloc& error) {
      // The text is checked as well, so these codes must produce an object whose what() reads
      // exactly "bad allocation".
      EXPECT_EQ(std::string(error.what()), "bad allocation");
    }
  }
}

TEST(ThrowForError, CodesOutsideTheTableAreUnknown) {
  // 1005 and 1007 sit on either side of the invalid-map code 1006 and still count as unknown, so
  // the table matches exact codes and no ranges. The largest 32-bit value is unknown too.
  for (std::uint32_t code : {1u, 4u, 7u, 113u, 1005u, 1007u, 9999u, 0xFFFFFFFFu}) {
    EXPECT_THROW(ThrowForError(code), UnknownException) << code;
  }
}

TEST(ThrowForErrno, LinuxErrorsMapToTheSameKinds) {
  EXPECT_EQ(posix::ClassifyErrno(ENOENT), ErrorKind::NotFound);
  EXPECT_EQ(posix::ClassifyErrno(ENXIO), ErrorKind::NotFound);
  EXPECT_EQ(posix::ClassifyErrno(EACCES), ErrorKind::Inaccessible);
  EXPECT_EQ(posix::ClassifyErrno(EROFS), ErrorKind::Inaccessible);
  EXPECT_EQ(posix::ClassifyErrno(ENAMETOOLONG), ErrorKind::BadPath);
  EXPECT_EQ(posix::ClassifyErrno(EISDIR), ErrorKind::BadPath);
  EXPECT_EQ(posix::ClassifyErrno(EEXIST), ErrorKind::InUse);
  EXPECT_EQ(posix::ClassifyErrno(ENOTEMPTY), ErrorKind::InUse);
  EXPECT_EQ(posix::ClassifyErrno(ENOSPC), ErrorKind::InsufficientSpace);
  EXPECT_EQ(posix::ClassifyErrno(EDQUOT), ErrorKind::InsufficientSpace);
  EXPECT_EQ(posix::ClassifyErrno(EFBIG), ErrorKind::InsufficientSpace);
  EXPECT_EQ(posix::ClassifyErrno(EIO), ErrorKind::Unknown);
  EXPECT_THROW(posix::ThrowForErrno(ENOSPC), InsufficientSpaceException);
  EXPECT_THROW(posix::ThrowForErrno(ENOMEM), std::bad_alloc);
  EXPECT_THROW(posix::ThrowForErrno(EIO), UnknownException);
}

// Stubs BoundedData's I/O members as no-ops, so the inherited constructor and bounds checks can
// run on a concrete object.
class Range : public BoundedData {
 public:
  using BoundedData::BoundedData;
  std::uint64_t GetPosition() override { return 0; }
  void SetPosition(std::uint64_t) override {}
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
};

TEST(BoundedData, BoundsAreInclusiveAndOrdered) {
  Range range(10, 20);
  // Both ends are inclusive. For range 10..20, the full span and the single byte 15..15 pass. 9
  // and 21 each fall one outside, and 16..15 is reversed.
  EXPECT_NO_THROW(range.CheckBounds(10, 20));
  EXPECT_NO_THROW(range.CheckBounds(15, 15));
  EXPECT_THROW(range.CheckBounds(9, 15), OutOfBoundsException);
  EXPECT_THROW(range.CheckBounds(15, 21), OutOfBoundsException);
  EXPECT_THROW(range.CheckBounds(16, 15), OutOfBoundsException);
}

TEST(BoundedData, SpanMustFitThirtyTwoBits) {
  // The second argument is the last byte, so 0..0xFFFFFFFE spans 2^32 - 1 bytes, the most that
  // fits 32 bits. One more byte, or a reversed pair, throws std::bad_alloc rather than an
  // out-of-bounds error.
  EXPECT_NO_THROW(BoundedData::CheckSpan(0, 0xFFFFFFFEull));               // 2^32 - 1 bytes
  EXPECT_THROW(BoundedData::CheckSpan(0, 0xFFFFFFFFull), std::bad_alloc);  // exactly 2^32 bytes
  EXPECT_THROW(BoundedData::CheckSpan(5, 4), std::bad_alloc);
  Range whole(0, ~0ull);
  // These bounds cover the whole 64-bit space, so the throw here comes from the 2^32-byte span
  // starting at 2^40. The single last byte at ~0ull is accepted.
  EXPECT_THROW(whole.CheckRange(1ull << 40, (1ull << 40) + 0xFFFFFFFFull), std::bad_alloc);
  EXPECT_NO_THROW(whole.CheckRange(~0ull, ~0ull));
}

}  // namespace
}  // namespace ombrix::file
