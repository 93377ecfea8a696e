/*
 * Turns failure details into text for logs and messages. Error data gives its stored message.
 * Exception data rethrows its stored exception to read the type's readable name and what() text,
 * and uses a fixed label for exceptions not derived from std::exception.
 */
#include "work/work_status_data.h"

#include <cxxabi.h>

#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace ombrix {

namespace {
constexpr const char* kUnknownExceptionType = "Unknown exception type";
}

// __cxa_demangle allocates the readable name with malloc, so std::free releases it. On a nonzero
// state or a null result, the raw mangled name is returned instead.
std::string ExceptionTypeName(const std::exception& exception) {
  const char* mangled = typeid(exception).name();
  int state = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &state), std::free);
  return state == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string WorkStatusData::GetMessage() const { return std::string(); }

void WorkErrorData::Describe(boost::property_tree::ptree& tree) const { tree.add("errorMessage", message_); }

std::string WorkErrorData::GetMessage() const { return message_; }

void WorkExceptionData::Rethrow() const {
  if (!exception_) {
    throw std::logic_error("WorkExceptionData::Rethrow called with no exception_ptr");
  }
  std::rethrow_exception(exception_);
}

// With no stored exception, Rethrow's std::logic_error is caught by the first handler, so the
// entry names that logic_error and its text.
void WorkExceptionData::Describe(boost::property_tree::ptree& tree) const {
  try {
    Rethrow();
  } catch (const std::exception& exception) {
    tree.add("exception", ExceptionTypeName(exception));
    tree.add("what", exception.what());
  } catch (...) {
    tree.add("exception", kUnknownExceptionType);
  }
}

std::string WorkExceptionData::GetMessage() const {
  try {
    Rethrow();
  } catch (const std::exception& exception) {
    return ExceptionTypeName(exception);
  } catch (...) {
    return kUnknownExceptionType;
  }
}

}  // namespace ombrix
