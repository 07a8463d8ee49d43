/*
 * Builds, copies and moves the mesh data and runs the operations that need no element formula,
 * apart from asking the concrete kind for volumes. Construction first copies the geometry, then
 * clones materials and checks sets and regions, and finally flattens the regions into
 * elementMaterial, so a material lookup is one array read. That array and the counts must stay in
 * step with the containers, because the accessors index without checks. Vertex indices are not
 * checked on construction; validateVertexIndices does that when a whole-mesh operation asks for
 * it.
 */
#include "Halden/volumetricMesh.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Core/ErrorHandling.h"
#include "Halden/parallelLoops.h"

namespace {

// Copies `count` values into a new malloc'd array (never null for count 0, so
// that a caller can tell "skipped" from "empty").
template <typename T>
T* mallocCopy(const std::vector<T>& values) {
  // The size is raised to at least one element because malloc(0) may return null, which would look
  // like a failed allocation. Four vertices give 12 doubles, or 96 bytes.
  T* out = static_cast<T*>(std::malloc(std::max<std::size_t>(1, values.size()) * sizeof(T)));
  if (out == nullptr) throw std::bad_alloc();
  // An empty vector may have a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!values.empty()) std::memcpy(out, values.data(), values.size() * sizeof(T));
  return out;
}

const char* elementName(VolumetricMesh::ElementType type) {
  return type == VolumetricMesh::ElementType::TET ? "Tetrahedron" : "Voxel";
}

}  // namespace

// ---------------------------------------------------------------------------
// Materials and sets

VolumetricMesh::Material::~Material() = default;

// The copy constructor carries the name, density, E, nu and the additional parameters, so the
// clone shares no storage with the source.
std::unique_ptr<VolumetricMesh::Material> VolumetricMesh::ENuMaterial::clone() const {
  return std::make_unique<ENuMaterial>(*this);
}

// Both arrays must hold nine readable values. The parameters hide the members of the same name,
// hence the explicit this.
VolumetricMesh::OrthotropicMaterial::OrthotropicMaterial(std::string name, double density, const double moduli[9],
                                                         const double rotation[9])
    : Material(std::move(name), density) {
  std::copy(moduli, moduli + 9, this->moduli);
  std::copy(rotation, rotation + 9, this->rotation);
}

std::unique_ptr<VolumetricMesh::Material> VolumetricMesh::OrthotropicMaterial::clone() const {
  return std::make_unique<OrthotropicMaterial>(*this);
}

void VolumetricMesh::OrthotropicMaterial::getRotation(double R[9]) const { std::copy(rotation, rotation + 9, R); }

// An end at or below first leaves a named but empty set. Otherwise first 3 and end 6 give a
// sequence of size 3 holding 3, 4, 5.
VolumetricMesh::Set::Set(std::string name, int first, int end) : name(std::move(name)) {
  if (end <= first) return;
  // Ascending already: build the sequence and adopt it without sorting.
  boost::container::flat_set<int>::sequence_type indices(static_cast<std::size_t>(end - first));
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = first + static_cast<int>(i);
  // The ordered_unique_range tag is a promise that the sequence ascends without repeats; lookups
  // in the set rely on it, so a change to the fill loop must keep that order.
  elements.adopt_sequence(boost::container::ordered_unique_range, std::move(indices));
}

// ---------------------------------------------------------------------------
// Construction

void VolumetricMesh::copyGeometry(int numVerticesIn, const double* verticesIn, int numElementsIn,
                                  const int* elementsIn) {
  // Negative counts must be stopped here, since the casts to size_t below would turn them into
  // huge sizes.
  ORVANE_CHECK(numVerticesIn >= 0 && numElementsIn >= 0 && numElementVertices > 0,
               "Volumetric mesh counts are invalid: {} vertices, {} elements of {} vertices", numVerticesIn,
               numElementsIn, numElementVertices);
  ORVANE_CHECK((numVerticesIn == 0 || verticesIn != nullptr) && (numElementsIn == 0 || elementsIn != nullptr),
               "Volumetric mesh arrays are missing: {} vertices, {} elements", numVerticesIn, numElementsIn);
  numVertices = numVerticesIn;
  numElements = numElementsIn;
  // The count is widened before the multiplication, so 3 x numVertices is not computed in int,
  // where about 716 million vertices would overflow.
  vertices.assign(verticesIn, verticesIn + 3 * static_cast<std::size_t>(numVerticesIn));
  elements.assign(elementsIn, elementsIn + static_cast<std::size_t>(numElementsIn) *
                                                 static_cast<std::size_t>(numElementVertices));
  // Material 0 is the default that regions later overwrite; an element in no region's set keeps
  // it.
  elementMaterial.assign(static_cast<std::size_t>(numElementsIn), 0);
}

VolumetricMesh::VolumetricMesh(int numVerticesIn, const double* verticesIn, int numElementsIn,
                               int numElementVerticesIn, const int* elementsIn, int numMaterials,
                               const Material* const* materialsIn, int numSets, const Set* const* setsIn,
                               int numRegions, const Region* const* regionsIn)
    : numVertices(0), numElementVertices(numElementVerticesIn), numElements(0) {
  copyGeometry(numVerticesIn, verticesIn, numElementsIn, elementsIn);
  ORVANE_CHECK(numMaterials >= 0 && numSets >= 0 && numRegions >= 0,
               "Volumetric mesh counts are invalid: {} materials, {} sets, {} regions", numMaterials, numSets,
               numRegions);
  // Elements start out with material index 0, so at least one material has to exist as soon as
  // there is an element.
  ORVANE_CHECK(numMaterials > 0 || numElementsIn == 0, "A volumetric mesh with {} elements has no material",
               numElementsIn);
  materials.reserve(static_cast<std::size_t>(numMaterials));
  // The mesh owns clones, so the caller may change or destroy its materials afterwards.
  for (int i = 0; i < numMaterials; ++i) materials.push_back(materialsIn[i]->clone());
  sets.reserve(static_cast<std::size_t>(numSets));
  for (int i = 0; i < numSets; ++i) {
    const Set& set = *setsIn[i];
    // The set is sorted, so its first and last index bound the rest. With 10 elements, a set {2,
    // 5, 10} fails on its last entry alone.
    ORVANE_CHECK(set.getElements().empty() ||
                     (*set.getElements().begin() >= 0 && *set.getElements().rbegin() < numElements),
                 "Set {} ({}) holds element indices outside 0..{}", i, set.getName(), numElements - 1);
    sets.push_back(set);
  }
  regions.reserve(static_cast<std::size_t>(numRegions));
  for (int i = 0; i < numRegions; ++i) {
    const Region& region = *regionsIn[i];
    // assignElementMaterials indexes sets with this value unchecked, so a bad region has to be
    // caught before it is stored.
    ORVANE_CHECK(region.getSetIndex() >= 0 && region.getSetIndex() < numSets,
                 "Region {} refers to set {}, but there are {} sets", i, region.getSetIndex(), numSets);
    ORVANE_CHECK(region.getMaterialIndex() >= 0 && region.getMaterialIndex() < numMaterials,
                 "Region {} refers to material {}, but there are {} materials", i, region.getMaterialIndex(),
                 numMaterials);
    regions.push_back(region);
  }
  // Must come last: it needs the element count, the checked sets and the checked regions.
  assignElementMaterials();
}

VolumetricMesh::VolumetricMesh(int numVerticesIn, const double* verticesIn, int numElementsIn,
                               int numElementVerticesIn, const int* elementsIn, double E, double nu, double density)
    : numVertices(0), numElementVertices(numElementVerticesIn), numElements(0) {
  copyGeometry(numVerticesIn, verticesIn, numElementsIn, elementsIn);
  // Relies on copyGeometry having set numElements, which sizes both the set of elements and the
  // material array.
  setSingleMaterial(E, nu, density);
}

VolumetricMesh::VolumetricMesh(const VolumetricMesh& other)
    : numVertices(other.numVertices),
      vertices(other.vertices),
      numElementVertices(other.numElementVertices),
      numElements(other.numElements),
      elements(other.elements),
      sets(other.sets),
      regions(other.regions),
      elementMaterial(other.elementMaterial) {
  // Materials are held by unique_ptr and cannot be copied member by member; clone keeps the
  // concrete class of each one.
  materials.reserve(other.materials.size());
  for (const auto& material : other.materials) materials.push_back(material->clone());
}

// Starts as an empty mesh so that the move assignment can do the whole transfer.
VolumetricMesh::VolumetricMesh(VolumetricMesh&& other) noexcept
    : numVertices(0), numElementVertices(other.numElementVertices), numElements(0) {
  *this = std::move(other);
}

VolumetricMesh& VolumetricMesh::operator=(VolumetricMesh&& other) noexcept {
  // Without this test a self-move would reach the clearing code below and empty the mesh.
  if (this == &other) return *this;
  numVertices = other.numVertices;
  vertices = std::move(other.vertices);
  numElementVertices = other.numElementVertices;
  numElements = other.numElements;
  elements = std::move(other.elements);
  materials = std::move(other.materials);
  sets = std::move(other.sets);
  regions = std::move(other.regions);
  elementMaterial = std::move(other.elementMaterial);
  // The source keeps its kind (numElementVertices) and nothing else.
  other.numVertices = 0;
  // A moved-from vector is only guaranteed to be valid, not empty, so the containers are cleared
  // explicitly to match the zero counts.
  other.numElements = 0;
  other.vertices.clear();
  other.elements.clear();
  other.materials.clear();
  other.sets.clear();
  other.regions.clear();
  other.elementMaterial.clear();
  return *this;
}

VolumetricMesh::~VolumetricMesh() = default;

// Writes only to elements named by some region and does not reset the others, so it expects
// elementMaterial to be filled with 0 beforehand. If regions (0, 0) and (1, 2) both cover element
// 7, it ends with material 2.
void VolumetricMesh::assignElementMaterials() {
  // Later regions override earlier ones.
  for (const Region& region : regions) {
    for (const int e : sets[static_cast<std::size_t>(region.getSetIndex())].getElements()) {
      elementMaterial[static_cast<std::size_t>(e)] = region.getMaterialIndex();
    }
  }
}

// ---------------------------------------------------------------------------
// Materials

void VolumetricMesh::setMaterial(int i, const Material& material) {
  ORVANE_CHECK(i >= 0 && i < getNumMaterials(), "Material index {} is outside 0..{}", i, getNumMaterials() - 1);
  // The clone is made before the old material is destroyed, so passing the mesh's own material i
  // works. Pointers obtained earlier from getMaterial(i) dangle afterwards.
  materials[static_cast<std::size_t>(i)] = material.clone();
}

// Replaces materials, sets, regions and assignments together, because regions refer to the others
// by index. Earlier pointers to materials and references to sets or regions become invalid.
void VolumetricMesh::setSingleMaterial(double E, double nu, double density) {
  materials.clear();
  materials.push_back(std::make_unique<ENuMaterial>("defaultMaterial", density, E, nu));
  sets.clear();
  sets.emplace_back("allElements", 0, numElements);
  regions.assign(1, Region(0, 0));
  elementMaterial.assign(static_cast<std::size_t>(numElements), 0);
}

// The cast trusts the type tag, so a class that reports ENU must derive from ENuMaterial. Null or
// another kind yields null, which lets callers test kinds in an if chain.
VolumetricMesh::ENuMaterial* VolumetricMesh::asENuMaterial(Material* material) {
  return material != nullptr && material->getType() == Material::Type::ENU ? static_cast<ENuMaterial*>(material)
                                                                            : nullptr;
}

const VolumetricMesh::ENuMaterial* VolumetricMesh::asENuMaterial(const Material* material) {
  // The cast selects the non-const overload instead of recursing. That overload only reads the
  // tag, and the result becomes const again on return.
  return asENuMaterial(const_cast<Material*>(material));
}

VolumetricMesh::OrthotropicMaterial* VolumetricMesh::asOrthotropicMaterial(Material* material) {
  return material != nullptr && material->getType() == Material::Type::ORTHOTROPIC
             ? static_cast<OrthotropicMaterial*>(material)
             : nullptr;
}

const VolumetricMesh::OrthotropicMaterial* VolumetricMesh::asOrthotropicMaterial(const Material* material) {
  return asOrthotropicMaterial(const_cast<Material*>(material));
}

// ---------------------------------------------------------------------------
// Whole-mesh operations

void VolumetricMesh::exportGeometry(int* numVerticesOut, double** verticesOut, int* numElementsOut,
                                    int* numElementVerticesOut, int** elementsOut) const {
  if (numVerticesOut != nullptr) *numVerticesOut = numVertices;
  if (verticesOut != nullptr) *verticesOut = mallocCopy(vertices);
  if (numElementsOut != nullptr) *numElementsOut = numElements;
  if (numElementVerticesOut != nullptr) *numElementVerticesOut = numElementVertices;
  if (elementsOut != nullptr) *elementsOut = mallocCopy(elements);
}

// Divides by the corner count, so a tetrahedron with three corners at the origin and one at (4, 0,
// 0) has its centre at (1, 0, 0). The element's vertex indices are used unchecked.
Eigen::Vector3d VolumetricMesh::elementCenter(int e) const {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int j = 0; j < numElementVertices; ++j) sum += getVertex(elementVertexIndex(e, j));
  return sum / numElementVertices;
}

// Checks the indices before touching the output, because they are used below as write positions. A
// tetrahedron of volume 0.6 adds 0.15 to each corner, and the entries add up to the mesh volume
// apart from rounding.
void VolumetricMesh::vertexVolumes(double* volumes) const {
  validateVertexIndices();
  std::fill(volumes, volumes + numVertices, 0.0);
  const double weight = 1.0 / numElementVertices;
  for (int e = 0; e < numElements; ++e) {
    const double share = elementVolume(e) * weight;
    // Neighbouring elements add to the same entries, so this loop cannot simply be split across
    // threads.
    for (int j = 0; j < numElementVertices; ++j) volumes[elementVertexIndex(e, j)] += share;
  }
}

// Works in two passes: a parallel scan that only records failing elements, then a serial look at
// the lowest one to word the message. Raising from inside the scan would let the schedule decide
// which element is named.
void VolumetricMesh::validateVertexIndices() const {
  Halden::LowestIndex first;
  Halden::forEachIndex(numElements, [&](int e) {
    const int* corners = getVertexIndices(e);
    for (int j = 0; j < numElementVertices; ++j) {
      if (corners[j] < 0 || corners[j] >= numVertices) {
        first.Report(e);
        // One bad corner is enough to mark the element; the second pass finds which corner it was.
        return;
      }
    }
  });
  if (!first.Any()) return;
  const int e = first.Get();
  for (int j = 0; j < numElementVertices; ++j) {
    const int v = elementVertexIndex(e, j);
    // Fails at the first bad corner in element order, so corners 2, 9, 12 in a mesh of 8 vertices
    // report 9.
    ORVANE_CHECK(v >= 0 && v < numVertices, "{} {} has vertex index {}, but there are {} vertices",
                 elementName(getElementType()), e, v, numVertices);
  }
}

// Goes through the virtual saveText, so a kind that overrides the text form changes save as well.
int VolumetricMesh::save(const char* path) const { return saveText(path); }
