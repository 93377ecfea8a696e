// The failure kinds of file storage. The kind is what callers translate into a
// transfer error; the system's error number, when one caused it, is kept for the
// message a person reads.
#pragma once

#include <exception>
#include <new>

namespace ombrix::file {

class Exception : public std::exception {
 public:
  // `systemError`: the errno behind the failure, 0 for none.
  explicit Exception(int systemError = 0) : systemError(systemError) {}
  const char* what() const noexcept override { return "ombrix::file::Exception"; }
  int SystemError() const noexcept { return systemError; }

 private:
  int systemError;
};

class NotFoundException : public Exception {
 public:
  using Exception::Exception;
};
class BadPathException : public Exception {
 public:
  using Exception::Exception;
};
class InaccessibleException : public Exception {
 public:
  using Exception::Exception;
};
class InsufficientSpaceException : public Exception {
 public:
  using Exception::Exception;
};
class InUseException : public Exception {
 public:
  using Exception::Exception;
};
class InvalidMapException : public Exception {
 public:
  using Exception::Exception;
};
class OutOfBoundsException : public Exception {
 public:
  using Exception::Exception;
};
class UnknownException : public Exception {
 public:
  using Exception::Exception;
};

// The standard allocation failure, with the text "bad allocation" on every standard
// library: raised for spans that do not fit 32 bits and for memory shortage.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace ombrix::file
