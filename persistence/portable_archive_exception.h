#pragma once
// The failures of the portable archives that the archive library has no code
// for: an integer size byte that does not fit the target, a negative number
// read into an unsigned type, and a non-finite float refused under the flag
// boost::archive::portable_refuse_non_finite.

#include <string>

#include <boost/archive/archive_exception.hpp>

namespace boost {
namespace archive {

/// An archive_exception of code other_exception whose what() is its own text.
class portable_archive_exception : public archive_exception {
public:
  /// "requested integer size exceeds type size: <size>", the size signed.
  explicit portable_archive_exception(signed char invalidSize);
  /// "cannot read a negative number into an unsigned type".
  portable_archive_exception();
  /// "serialization of illegal floating point value: <inf|-inf|nan|-nan>".
  explicit portable_archive_exception(float value);
  explicit portable_archive_exception(double value);

  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

}  // namespace archive
}  // namespace boost
