// The archive entries of every record the plug-in stores (rivet binds, the
// tissue's cached intermediates, creature descriptions and rest-shape
// targets), made when the module is mapped, before initializePlugin runs, so
// that every archive call of the running plug-in finds them. Each group's
// entries are made by the source that saves and loads it; none carries an
// export key.
#include "Tavrin/BuilderSerializers.h"
#include "Tavrin/RestShapeSolver.h"
#include "Tavrin/SoftBodyBuilderSerializers.h"
#include "Tulvard/RiveterSerializers.h"

namespace {

struct SerializerRegistrations {
  SerializerRegistrations() {
    qRivetToBone::registerBindDataSerializers();
    Orvane::registerIntermediatesCacheSerializers();
    Orvane::registerBuilderSerializers();
    Orvane::registerRestShapeTargetSerializers();
  }
};
const SerializerRegistrations serializerRegistrations;

}  // namespace
