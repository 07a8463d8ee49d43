#pragma once
// The stored form of a creature's description records in the portable
// archive: the creature builder with its soft-body, attachment, bone and
// fibre records and every builder, bone, mesh and parameter record they
// hold. Their serializers are declared in BuilderSerializers.h, beside
// registerBuilderSerializers, which makes all their archive entries at once.
// Loading yields dirty records without built objects.

#include <memory>
#include <vector>

namespace Orvane {

class CreatureBuilder;

/// The builder saved through a pointer as the only content of a stream.
std::vector<char> saveCreatureBuilder(const CreatureBuilder& builder);
/// The builder of such a stream. Archive errors propagate
/// (boost::archive::archive_exception); a stored record that its constructor
/// cannot accept raises std::runtime_error. Nothing partly loaded is returned.
std::unique_ptr<CreatureBuilder> loadCreatureBuilder(const std::vector<char>& bytes);

}  // namespace Orvane
