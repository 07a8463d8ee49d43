/*
 * Words the portable archives' own errors: the constructor's argument type picks the message,
 * which is built at once into message_, while the base class gets only the general code
 * other_exception.
 */
#include "persistence/portable_archive_exception.h"

#include <cmath>

namespace boost {
namespace archive {

namespace {

template <class Float>
std::string nonFiniteText(Float value) {
  const char* name = std::isnan(value) ? "nan" : "inf";
  // The sign is read from the sign bit because a comparison with zero is false for every NaN;
  // negative infinity ends the message with "-inf", a NaN with its sign bit set with "-nan".
  return std::string("serialization of illegal floating point value: ") + (std::signbit(value) ? "-" : "") + name;
}

}  // namespace

// The size is reported as a signed number, so a 9 ends the message with "9", not with the
// character of that code.
portable_archive_exception::portable_archive_exception(signed char invalidSize)
    : archive_exception(other_exception),
      message_("requested integer size exceeds type size: " + std::to_string(static_cast<int>(invalidSize))) {}

portable_archive_exception::portable_archive_exception()
    : archive_exception(other_exception), message_("cannot read a negative number into an unsigned type") {}

portable_archive_exception::portable_archive_exception(float value)
    : archive_exception(other_exception), message_(nonFiniteText(value)) {}

portable_archive_exception::portable_archive_exception(double value)
    : archive_exception(other_exception), message_(nonFiniteText(value)) {}

}  // namespace archive
}  // namespace boost
