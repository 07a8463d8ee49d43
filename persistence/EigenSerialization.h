#pragma once
// Eigen fixed-size matrices in the archives: "rows" and "cols" as signed
// 64-bit integers, then the coefficients in storage order (for a vector, in
// index order), each in the coding of its scalar. The type carries class
// information, is never tracked and has class version 0, so its first value
// in a stream is preceded by 00 00. Vector3i (0, 1, 2) is 00 00 01 03 01 01
// 00 01 01 01 02.

#include <cstdint>

#include <boost/archive/archive_exception.hpp>
#include <boost/mpl/int.hpp>
#include <boost/mpl/integral_c_tag.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking_enum.hpp>
#include <boost/serialization/tracking.hpp>
#include <Eigen/Core>

namespace boost {
namespace serialization {

template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void save(Archive& archive, const Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& matrix,
          const unsigned int /*version*/) {
  static_assert(Rows != Eigen::Dynamic && Cols != Eigen::Dynamic, "only fixed-size matrices are stored");
  const std::int64_t rows = Rows, cols = Cols;
  archive << make_nvp("rows", rows);
  archive << make_nvp("cols", cols);
  for (Eigen::Index i = 0; i < matrix.size(); ++i) archive << make_nvp("item", matrix.data()[i]);
}

/// A stored shape other than the matrix's own is refused with the archive
/// error "array size too short" before any coefficient is read.
template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void load(Archive& archive, Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& matrix,
          const unsigned int /*version*/) {
  static_assert(Rows != Eigen::Dynamic && Cols != Eigen::Dynamic, "only fixed-size matrices are stored");
  std::int64_t rows = 0, cols = 0;
  archive >> make_nvp("rows", rows);
  archive >> make_nvp("cols", cols);
  if (rows != Rows || cols != Cols) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::array_size_too_short);
  }
  for (Eigen::Index i = 0; i < matrix.size(); ++i) archive >> make_nvp("item", matrix.data()[i]);
}

template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void serialize(Archive& archive, Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& matrix,
               const unsigned int version) {
  split_free(archive, matrix, version);
}

template <class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
struct tracking_level<Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>> {
  typedef mpl::integral_c_tag tag;
  typedef mpl::int_<track_never> type;
  BOOST_STATIC_CONSTANT(int, value = type::value);
};

}  // namespace serialization
}  // namespace boost
