#pragma once
// A record that touches every coding of the portable archive at once, for the
// blob fuzz target and its seeds: integers of each width and sign, bool,
// float, double, text, vectors of numbers (the one-pass decoding) and of
// classes, Eigen fixed-size vectors, an optional, a map and a base class.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <boost/optional.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
// optional.hpp uses the version trait without including it.
#include <boost/serialization/version.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/vector.hpp>

#include "persistence/EigenSerialization.h"

namespace Orvane::fuzz {

struct BlobPoint {
  Eigen::Vector4f weights = Eigen::Vector4f::Zero();
  Eigen::Vector3i corners = Eigen::Vector3i::Zero();
  std::int8_t tag = 0;
  std::uint16_t flags = 0;

  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& weights& corners& tag& flags;
  }
};

struct BlobBase {
  std::int64_t id = 0;
  std::string name;

  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& id& name;
  }
};

struct BlobRecord : BlobBase {
  bool enabled = false;
  float stiffness = 0.0f;
  double scale = 0.0;
  std::uint64_t hash = 0;
  std::vector<std::int32_t> indices;
  std::vector<float> weights;
  std::vector<Eigen::Vector3d> positions;
  std::vector<BlobPoint> points;
  boost::optional<BlobPoint> extra;
  std::map<std::int32_t, std::string> names;

  /// Entries of every list, counted once each.
  std::size_t numEntries() const {
    return name.size() + indices.size() + weights.size() + positions.size() + points.size() + names.size();
  }

  template <class Archive>
  void serialize(Archive& archive, const unsigned int) {
    archive& boost::serialization::base_object<BlobBase>(*this);
    archive& enabled& stiffness& scale& hash& indices& weights& positions& points& extra& names;
  }
};

/// A record with every member set, for the seeds.
inline BlobRecord filledBlobRecord() {
  BlobRecord record;
  record.id = -70000;
  record.name = "forearm";
  record.enabled = true;
  record.stiffness = 1e6f;
  record.scale = -0.125;
  record.hash = 0xFEDCBA9876543210u;
  record.indices = {0, -1, 300, 70000};
  record.weights = {1.0f, 0.5f, -0.0f};
  record.positions = {{0, 0, 0}, {1.5, -2, 3}};
  BlobPoint point;
  point.weights = Eigen::Vector4f(0.25f, 0.25f, 0.5f, 0.0f);
  point.corners = Eigen::Vector3i(4, 5, 6);
  point.tag = -3;
  point.flags = 513;
  record.points = {point, BlobPoint()};
  record.extra = point;
  record.names = {{-2, "tail"}, {7, "head"}};
  return record;
}

}  // namespace Orvane::fuzz
