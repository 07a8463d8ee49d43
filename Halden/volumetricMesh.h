#pragma once
// Volumetric mesh: vertex positions, elements given as fixed-size lists of
// vertex indices, and the material of every element through materials, named
// element sets and regions that bind a set to a material. Abstract: the
// element formulas belong to the two kinds, TetMesh and CubicMesh.

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <Eigen/Core>

namespace Halden {
class SparseMatrix;
}

/// Vertices (3 doubles each, x y z) and elements (numElementVertices 0-based
/// vertex indices each, element after element). The topology never changes
/// after construction; positions and materials may be replaced.
///
/// @note Element operations take an element index that must be valid and
///       trust the element's vertex indices; the operations over a whole mesh
///       check the vertex indices first (validateVertexIndices).
class VolumetricMesh {
public:
  enum class ElementType : int { TET = 1, CUBIC = 2 };

  /// A named material with a density; the concrete kinds add their moduli.
  class Material {
  public:
    enum class Type : int { ENU = 1, ORTHOTROPIC = 2 };

    Material(std::string name, double density) : name(std::move(name)), density(density) {}
    virtual ~Material();
    /// A new object of the same class with equal contents.
    virtual std::unique_ptr<Material> clone() const = 0;
    virtual Type getType() const = 0;

    const std::string& getName() const { return name; }
    void setName(std::string newName) { name = std::move(newName); }
    double getDensity() const { return density; }
    void setDensity(double newDensity) { density = newDensity; }

  protected:
    Material(const Material&) = default;
    Material& operator=(const Material&) = default;

  private:
    std::string name;
    double density;
  };

  /// Isotropic material: Young's modulus E and Poisson's ratio nu. The extra
  /// parameters are carried for the engine; the mesh never reads them.
  class ENuMaterial : public Material {
  public:
    ENuMaterial(std::string name, double density, double E, double nu)
        : Material(std::move(name), density), E(E), nu(nu) {}
    std::unique_ptr<Material> clone() const override;
    Type getType() const override { return Type::ENU; }

    double getE() const { return E; }
    double getNu() const { return nu; }
    void setE(double value) { E = value; }
    void setNu(double value) { nu = value; }
    std::vector<double>& getAdditionalParameters() { return additionalParameters; }
    const std::vector<double>& getAdditionalParameters() const { return additionalParameters; }

  private:
    double E;
    double nu;
    std::vector<double> additionalParameters;
  };

  /// Orthotropic material: Young's moduli along the three material axes, the
  /// Poisson ratios nu12, nu23, nu31, the shear moduli G12, G23, G31, and the
  /// frame of the axes (3 x 3, row-major).
  class OrthotropicMaterial : public Material {
  public:
    /// moduli: E1 E2 E3 nu12 nu23 nu31 G12 G23 G31; rotation: 9 doubles row by row.
    OrthotropicMaterial(std::string name, double density, const double moduli[9], const double rotation[9]);
    std::unique_ptr<Material> clone() const override;
    Type getType() const override { return Type::ORTHOTROPIC; }

    double getE1() const { return moduli[0]; }
    double getE2() const { return moduli[1]; }
    double getE3() const { return moduli[2]; }
    double getNu12() const { return moduli[3]; }
    double getNu23() const { return moduli[4]; }
    double getNu31() const { return moduli[5]; }
    double getG12() const { return moduli[6]; }
    double getG23() const { return moduli[7]; }
    double getG31() const { return moduli[8]; }
    /// The nine moduli in constructor order.
    const double* getModuli() const { return moduli; }
    /// Copies the 9 rotation values, row by row.
    void getRotation(double R[9]) const;

  private:
    double moduli[9];
    double rotation[9];
  };

  /// A named set of element indices, sorted ascending without repeats.
  class Set {
  public:
    /// Any iterable collection of element indices, in any order, repeats allowed.
    template <typename Collection>
    Set(std::string name, const Collection& elements)
        : name(std::move(name)), elements(std::begin(elements), std::end(elements)) {}
    /// The indices first .. end - 1.
    Set(std::string name, int first, int end);

    const std::string& getName() const { return name; }
    int getNumElements() const { return static_cast<int>(elements.size()); }
    const boost::container::flat_set<int>& getElements() const { return elements; }

  private:
    std::string name;
    boost::container::flat_set<int> elements;
  };

  /// Binds the set with index setIndex to the material with index materialIndex.
  class Region {
  public:
    Region(int setIndex, int materialIndex) : setIndex(setIndex), materialIndex(materialIndex) {}
    int getSetIndex() const { return setIndex; }
    int getMaterialIndex() const { return materialIndex; }

  private:
    int setIndex;
    int materialIndex;
  };

  virtual ~VolumetricMesh();

  // ---- Accessors: cheap, no checks. ----

  int getNumVertices() const { return numVertices; }
  /// 3 x numVertices doubles; new positions may be written through it.
  double* getVertices() { return vertices.data(); }
  const double* getVertices() const { return vertices.data(); }
  /// Position of vertex v.
  Eigen::Map<const Eigen::Vector3d> getVertex(int v) const {
    return Eigen::Map<const Eigen::Vector3d>(vertices.data() + 3 * static_cast<std::size_t>(v));
  }
  int getNumElements() const { return numElements; }
  int getNumElementVertices() const { return numElementVertices; }
  /// Vertex j of element e.
  int elementVertexIndex(int e, int j) const {
    return elements[static_cast<std::size_t>(e) * static_cast<std::size_t>(numElementVertices) +
                    static_cast<std::size_t>(j)];
  }
  /// The numElementVertices indices of element e.
  const int* getVertexIndices(int e) const {
    return elements.data() + static_cast<std::size_t>(e) * static_cast<std::size_t>(numElementVertices);
  }
  int getNumMaterials() const { return static_cast<int>(materials.size()); }
  Material* getMaterial(int i) { return materials[static_cast<std::size_t>(i)].get(); }
  const Material* getMaterial(int i) const { return materials[static_cast<std::size_t>(i)].get(); }
  /// Material index of element e.
  int getElementMaterial(int e) const { return elementMaterial[static_cast<std::size_t>(e)]; }
  int getNumSets() const { return static_cast<int>(sets.size()); }
  const Set& getSet(int i) const { return sets[static_cast<std::size_t>(i)]; }
  int getNumRegions() const { return static_cast<int>(regions.size()); }
  const Region& getRegion(int i) const { return regions[static_cast<std::size_t>(i)]; }

  // ---- Materials. ----

  /// Replaces material i by a clone of `material`; element assignments stay.
  /// An index outside the materials raises a check failure.
  void setMaterial(int i, const Material& material);
  /// Resets to one ENuMaterial "defaultMaterial", one set "allElements" of
  /// every element, one region (0, 0) and material 0 for every element.
  void setSingleMaterial(double E, double nu, double density);
  static ENuMaterial* asENuMaterial(Material* material);
  static const ENuMaterial* asENuMaterial(const Material* material);
  static OrthotropicMaterial* asOrthotropicMaterial(Material* material);
  static const OrthotropicMaterial* asOrthotropicMaterial(const Material* material);

  // ---- Whole-mesh operations. ----

  /// Copies of the counts and arrays; each output may be null and is then
  /// skipped. The arrays come from malloc; the caller frees them.
  void exportGeometry(int* numVerticesOut, double** verticesOut, int* numElementsOut,
                      int* numElementVerticesOut, int** elementsOut) const;
  /// Average of the element's vertex positions.
  Eigen::Vector3d elementCenter(int e) const;
  /// Lumped volume per vertex (numVertices doubles): each element gives
  /// elementVolume / numElementVertices to each of its vertices. No density.
  void vertexVolumes(double* volumes) const;
  /// Raises a check failure naming the lowest element that has a vertex
  /// index outside 0..numVertices-1, e.g. "Tetrahedron 3 has vertex index 9,
  /// but there are 8 vertices". Parallel; the message does not depend on the
  /// schedule.
  void validateVertexIndices() const;

  /// The mass matrix of the whole mesh from its element mass matrices:
  /// numVertices x numVertices, or with `inflate` 3 numVertices square with
  /// each entry on the diagonal of its 3 x 3 block (x, y, z displacements).
  /// A vertex of no element gets an empty row. Stored through `massMatrix`;
  /// the caller owns it. Vertex indices outside the mesh raise a check failure.
  static void assembleMassMatrix(const VolumetricMesh* mesh, Halden::SparseMatrix** massMatrix, bool inflate);

  // ---- The operations of each kind. ----

  /// A new deep copy of the same kind.
  virtual std::unique_ptr<VolumetricMesh> clone() const = 0;
  /// Writes the text file (header line "# Halden mesh file."). Returns 0, or
  /// 1 after logging "Error: could not write to <path>." at error level when
  /// the file cannot be opened or a write fails.
  virtual int saveText(const char* path) const;
  /// The text file.
  virtual int save(const char* path) const;
  /// Writes the binary form to an open stream, adding up the bytes of every
  /// field. With countBytesOnly nothing is written. Returns 0 (the count
  /// stored when bytesWritten is given), 1 when a write or the final flush
  /// fails (the stream left as far as it got), 2 when bytesWritten is given
  /// and the total exceeds 4294967295 bytes (the data are written all the same).
  virtual int saveBinary(std::FILE* stream, std::uint32_t* bytesWritten, bool countBytesOnly) const;
  /// Opens the path for binary writing and writes the binary form. Returns
  /// the stream form's result, or 1 after logging as saveText when the file
  /// cannot be opened or closed.
  virtual int saveBinary(const char* path, std::uint32_t* bytesWritten = nullptr) const;
  virtual ElementType getElementType() const = 0;
  /// Consistent mass matrix of one element, density included:
  /// numElementVertices x numElementVertices doubles, row-major.
  virtual void elementMassMatrix(int e, double* massMatrix) const = 0;
  /// Volume of the element (non-negative).
  virtual double elementVolume(int e) const = 0;
  /// Inertia tensor of the element about its own centre for unit density.
  virtual void elementInertiaTensor(int e, Eigen::Matrix3d& inertia) const = 0;
  /// True when the point lies in the closed element.
  virtual bool elementContainsPoint(int e, const Eigen::Vector3d& point) const = 0;
  virtual int numElementEdges() const = 0;
  /// The element's edges as pairs of global vertex indices: 2 x numElementEdges ints.
  virtual void elementEdges(int e, int* edgeBuffer) const = 0;
  /// Interpolation weights of the point in the element: numElementVertices doubles.
  virtual void barycentricWeights(int e, const Eigen::Vector3d& point, double* weights) const = 0;
  /// Gradients of numFields vector fields at the point. Field k holds 3 x
  /// numVertices doubles starting at k x 3 x numVertices; its gradient is the
  /// 3 x 3 matrix of d(component i)/d(axis j), 9 doubles row by row per field.
  virtual void elementGradient(int e, const double* fields, int numFields, const Eigen::Vector3d& point,
                               double* gradients) const = 0;

protected:
  /// Copies the vertices (3 x numVertices) and elements (numElements x
  /// numElementVertices), clones every material, copies every set and
  /// region, then gives each element the material of the last region whose
  /// set holds it (material 0 when none does). Raises a check failure on
  /// negative counts, on a set that names an element outside the mesh, on a
  /// region whose set or material does not exist, and on elements without
  /// any material.
  VolumetricMesh(int numVertices, const double* vertices, int numElements, int numElementVertices,
                 const int* elements, int numMaterials, const Material* const* materials, int numSets,
                 const Set* const* sets, int numRegions, const Region* const* regions);
  /// Copies the arrays and gives every element one ENuMaterial
  /// "defaultMaterial" through the set "allElements" and the region (0, 0).
  VolumetricMesh(int numVertices, const double* vertices, int numElements, int numElementVertices,
                 const int* elements, double E, double nu, double density);
  VolumetricMesh(const VolumetricMesh& other);
  /// Takes every container over; the source keeps its numElementVertices and
  /// ends with no vertices, elements, materials, sets or regions.
  VolumetricMesh(VolumetricMesh&& other) noexcept;
  VolumetricMesh& operator=(VolumetricMesh&& other) noexcept;
  VolumetricMesh& operator=(const VolumetricMesh&) = delete;

  int numVertices;
  std::vector<double> vertices;
  int numElementVertices;
  int numElements;
  std::vector<int> elements;
  std::vector<std::unique_ptr<Material>> materials;
  std::vector<Set> sets;
  std::vector<Region> regions;
  std::vector<int> elementMaterial;

private:
  void copyGeometry(int numVertices, const double* vertices, int numElements, const int* elements);
  void assignElementMaterials();
};
