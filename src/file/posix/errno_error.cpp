/*
 * Maps errno values to the error kinds of the file storage exceptions, and throws by kind with the
 * original number kept. Any value not listed, such as EIO, is Unknown.
 */
#include "file/posix/errno_error.h"

#include <cerrno>

namespace ombrix::file::posix {

ErrorKind ClassifyErrno(int error) {
  switch (error) {
    case 0:
      return ErrorKind::None;
    case ENOENT:
    case ENODEV:
    // ENXIO, as when opening a socket or a FIFO that has no reader, is filed as missing.
    case ENXIO:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::Inaccessible;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case EBADF:
    case ELOOP:
    case EISDIR:
    case EILSEQ:
      return ErrorKind::BadPath;
    case ENOMEM:
      return ErrorKind::OutOfMemory;
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case ENOTEMPTY:
    case EAGAIN:
      return ErrorKind::InUse;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::InsufficientSpace;
    default:
      return ErrorKind::Unknown;
  }
}

void ThrowForErrno(int error) { ThrowForKind(ClassifyErrno(error), error); }

}  // namespace ombrix::file::posix
