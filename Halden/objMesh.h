#pragma once
// The in-memory polygon mesh: materials, named groups of faces, and vertex
// positions, texture coordinates and normals in shared arrays that the face
// corners index. There is no file reader or writer; meshes are built in memory.
//
// All indices are 0-based. Every corner index must lie inside its array; the
// operations that follow corner indices check that first and raise a check
// failure naming the offending corner, before they change anything.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "Core/TriMeshView.h"

/// The signed solid angle of triangle (a, b, c) seen from the origin.
double triangleSolidAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);

class ObjMesh {
public:
  /// One corner of a face.
  struct Vertex {
    Vertex() = default;
    explicit Vertex(int position) : positionIndex(position) {}
    Vertex(int position, std::optional<int> textureCoordinate, std::optional<int> normal)
        : positionIndex(position), textureCoordinateIndex(textureCoordinate), normalIndex(normal) {}

    int positionIndex = 0;                      ///< into vertexPositions
    std::optional<int> textureCoordinateIndex;  ///< into textureCoordinates
    std::optional<int> normalIndex;             ///< into normals
  };

  /// A face's corners in order: up to three live in the list itself, so that a
  /// triangle takes no allocation of its own; longer polygons move to the heap.
  class CornerList {
  public:
    using value_type = Vertex;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Vertex&;
    using const_reference = const Vertex&;
    using pointer = Vertex*;
    using const_pointer = const Vertex*;
    using iterator = Vertex*;
    using const_iterator = const Vertex*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    CornerList() = default;
    CornerList(std::initializer_list<Vertex> corners) { assign(corners.begin(), corners.end()); }
    CornerList(const CornerList& other) { assign(other.begin(), other.end()); }
    CornerList(CornerList&& other) noexcept { take(other); }
    CornerList& operator=(const CornerList& other) {
      if (this != &other) assign(other.begin(), other.end());
      return *this;
    }
    CornerList& operator=(CornerList&& other) noexcept {
      if (this != &other) {
        delete[] heapBlock();
        take(other);
      }
      return *this;
    }
    CornerList& operator=(std::initializer_list<Vertex> corners) {
      assign(corners.begin(), corners.end());
      return *this;
    }
    ~CornerList() { delete[] heapBlock(); }

    size_type size() const { return count(); }
    bool empty() const { return count() == 0; }
    size_type capacity() const { return onHeap() ? heapCapacity() : localCapacity; }
    Vertex* data() { return onHeap() ? heapBlock() : local_; }
    const Vertex* data() const { return onHeap() ? heapBlock() : local_; }
    iterator begin() { return data(); }
    iterator end() { return data() + count(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + count(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    Vertex& operator[](size_type i) { return data()[i]; }
    const Vertex& operator[](size_type i) const { return data()[i]; }
    Vertex& at(size_type i) {
      if (i >= count()) throw std::out_of_range("ObjMesh::CornerList: corner outside the list");
      return data()[i];
    }
    const Vertex& at(size_type i) const { return const_cast<CornerList*>(this)->at(i); }
    Vertex& front() { return data()[0]; }
    const Vertex& front() const { return data()[0]; }
    Vertex& back() { return data()[count() - 1]; }
    const Vertex& back() const { return data()[count() - 1]; }

    void reserve(size_type n) {
      const size_type held = capacity();
      if (n <= held) return;
      if (n > maxCorners) throw std::length_error("ObjMesh::CornerList: too many corners");
      const size_type grown = std::max<size_type>(n, std::min<size_type>(2 * held, maxCorners));
      Vertex* storage = new Vertex[grown];
      std::copy(begin(), end(), storage);
      delete[] heapBlock();
      setHeap(storage, static_cast<std::uint32_t>(grown));
    }
    void clear() { setCount(0); }
    void push_back(const Vertex& corner) {
      const size_type n = count();
      if (n == capacity()) {
        const Vertex copy = corner;  // the corner may be one of this list's own
        reserve(n + 1);
        data()[n] = copy;
      } else {
        data()[n] = corner;
      }
      setCount(n + 1);
    }
    template <class... Args>
    Vertex& emplace_back(Args&&... args) {
      push_back(Vertex(std::forward<Args>(args)...));
      return back();
    }
    void pop_back() { setCount(count() - 1); }
    void resize(size_type n) { resize(n, Vertex()); }
    void resize(size_type n, const Vertex& corner) {
      const Vertex copy = corner;  // the corner may be one of this list's own
      reserve(n);
      for (size_type i = count(); i < n; ++i) data()[i] = copy;
      setCount(n);
    }
    template <class InputIt, class = std::enable_if_t<!std::is_integral_v<InputIt>>>
    void assign(InputIt first, InputIt last) {
      using Category = typename std::iterator_traits<InputIt>::iterator_category;
      if constexpr (std::is_base_of_v<std::random_access_iterator_tag, Category>) {
        // Only a pointer can reach into this list's own corners.
        bool own = false;
        if constexpr (std::is_pointer_v<InputIt>) {
          own = std::greater_equal<const Vertex*>()(first, cbegin()) && std::less<const Vertex*>()(first, cend());
        }
        if (!own) {
          assignCopies(first, last, static_cast<size_type>(last - first));
          return;
        }
      }
      const std::vector<Vertex> staged(first, last);
      assignCopies(staged.begin(), staged.end(), staged.size());
    }
    void assign(size_type n, const Vertex& corner) {
      const Vertex copy = corner;
      clear();
      resize(n, copy);
    }
    iterator insert(const_iterator position, const Vertex& corner) {
      const size_type at = static_cast<size_type>(position - cbegin());
      const size_type n = count();
      const Vertex copy = corner;
      reserve(n + 1);
      Vertex* d = data();
      std::copy_backward(d + at, d + n, d + n + 1);
      d[at] = copy;
      setCount(n + 1);
      return d + at;
    }
    iterator erase(const_iterator position) { return erase(position, position + 1); }
    iterator erase(const_iterator first, const_iterator last) {
      Vertex* d = data();
      const size_type n = count();
      const size_type from = static_cast<size_type>(first - d);
      const size_type to = static_cast<size_type>(last - d);
      std::copy(d + to, d + n, d + from);
      setCount(n - (to - from));
      return d + from;
    }
    void swap(CornerList& other) noexcept {
      CornerList held(std::move(other));
      other = std::move(*this);
      *this = std::move(held);
    }
    friend bool operator==(const CornerList& a, const CornerList& b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Vertex& x, const Vertex& y) {
               return x.positionIndex == y.positionIndex && x.textureCoordinateIndex == y.textureCoordinateIndex &&
                      x.normalIndex == y.normalIndex;
             });
    }
    friend bool operator!=(const CornerList& a, const CornerList& b) { return !(a == b); }

  private:
    static constexpr std::uint32_t localCapacity = 3;
    /// The top bit of `size_` says that the corners live on the heap.
    static constexpr std::uint32_t heapBit = std::uint32_t{1} << 31;
    static constexpr size_type maxCorners = heapBit - 1;

    size_type count() const { return size_ & ~heapBit; }
    void setCount(size_type n) { size_ = (size_ & heapBit) | static_cast<std::uint32_t>(n); }
    bool onHeap() const { return (size_ & heapBit) != 0; }
    // A heap list keeps its block's address and capacity in the bytes of the
    // local corners, which it no longer uses: a face stays small.
    Vertex* heapBlock() const {
      if (!onHeap()) return nullptr;
      Vertex* block;
      std::memcpy(&block, static_cast<const void*>(local_), sizeof block);
      return block;
    }
    size_type heapCapacity() const {
      std::uint32_t held;
      std::memcpy(&held, reinterpret_cast<const unsigned char*>(static_cast<const void*>(local_)) + sizeof(Vertex*), sizeof held);
      return held;
    }
    void setHeap(Vertex* block, std::uint32_t held) {
      std::memcpy(static_cast<void*>(local_), &block, sizeof block);
      std::memcpy(reinterpret_cast<unsigned char*>(static_cast<void*>(local_)) + sizeof(Vertex*), &held, sizeof held);
      size_ |= heapBit;
    }

    template <class It>
    void assignCopies(It first, It last, size_type n) {
      setCount(0);
      reserve(n);
      std::copy(first, last, data());
      setCount(n);
    }
    void take(CornerList& other) noexcept {
      // The bytes whole: they hold either the corners or the heap block.
      size_ = other.size_;
      std::memcpy(static_cast<void*>(local_), static_cast<const void*>(other.local_), sizeof local_);
      other.size_ = 0;
    }

    static_assert(std::is_trivially_copyable_v<Vertex> && sizeof(Vertex) * localCapacity >= sizeof(Vertex*) + sizeof(std::uint32_t),
                  "the local corners hold a heap block's address and capacity");
    Vertex local_[localCapacity];
    std::uint32_t size_ = 0;
  };

  /// A polygon: its corners in order and an optional stored normal.
  struct Face {
    Face() = default;

    int getNumVertices() const { return static_cast<int>(vertices.size()); }
    /// Corner i; an index outside the face raises a check failure.
    Vertex& getVertex(int i);
    const Vertex& getVertex(int i) const;
    void addVertex(const Vertex& corner) { vertices.push_back(corner); }
    /// Reverses the corner order; each corner moves whole, with its texture and
    /// normal references.
    void reverseVertices();

    CornerList vertices;  ///< room for three from the start
    bool hasFaceNormal = false;
    Eigen::Vector3d faceNormal = Eigen::Vector3d::Zero();  ///< meaningful only with hasFaceNormal
  };

  struct Group {
    Group() = default;
    explicit Group(std::string groupName, int material = 0)
        : name(std::move(groupName)), materialIndex(material) {}

    int getNumFaces() const { return static_cast<int>(faces.size()); }
    /// Face i; an index outside the group raises a check failure.
    Face& getFace(int i);
    const Face& getFace(int i) const;
    void addFace(const Face& face) { faces.push_back(face); }
    /// Erases face i; the faces behind it move down by one.
    void removeFace(int i);

    std::string name;
    int materialIndex = 0;  ///< into materials
    std::vector<Face> faces;
  };

  struct Material {
    Eigen::Vector3d ambient = Eigen::Vector3d::Zero();
    Eigen::Vector3d diffuse = Eigen::Vector3d::Zero();
    Eigen::Vector3d specular = Eigen::Vector3d::Zero();
    double shininess = 0.0;
    double alpha = 1.0;
    std::string name;
    std::string textureFileName;  ///< empty when there is none
  };

  /// An undirected edge: (smaller vertex index, larger vertex index).
  using EdgeKey = std::pair<int, int>;

  /// An empty mesh; its bounding data is zero until computeBoundingBox.
  ObjMesh();
  /// A mesh of `numTriangles` triangles over `numVertices` positions (three
  /// doubles each) with the material "default" and the group "defaultGroup".
  /// Negative counts, missing arrays and vertex indices outside the positions
  /// raise a check failure.
  ObjMesh(int numVertices, const double* vertices, int numTriangles, const int* triangles);
  /// Copies materials, vertex data and groups. Stored face normals and
  /// pseudo-normals are not carried over; the bounding data is recomputed.
  ObjMesh(const ObjMesh& other);
  ObjMesh(ObjMesh&& other) noexcept = default;
  /// The triangle-array constructor over a view's positions and triangles.
  static std::unique_ptr<ObjMesh> fromTriMeshView(const Orvane::TriMeshView& view);
  ObjMesh& operator=(const ObjMesh& other) = delete;
  ObjMesh& operator=(ObjMesh&& other) noexcept = default;
  ~ObjMesh();

  // Accessors. An index out of range raises a check failure.
  int getNumVertices() const { return static_cast<int>(vertexPositions.size()); }
  const Eigen::Vector3d& getPosition(int i) const;
  int getNumGroups() const { return static_cast<int>(groups.size()); }
  const Group& getGroup(int i) const;
  Group& getGroup(int i);
  int getNumMaterials() const { return static_cast<int>(materials.size()); }
  const Eigen::Vector3d& getVertexPseudoNormal(int i) const;

  // Materials.
  void addMaterial(const std::string& name, const Eigen::Vector3d& ambient,
                   const Eigen::Vector3d& diffuse, const Eigen::Vector3d& specular,
                   double shininess, const std::string& textureFileName = std::string());
  /// Adds the material "default" unless a material has exactly that name.
  void ensureDefaultMaterial();
  /// One material for the whole mesh: every group's material index becomes 0.
  void setSingleMaterial(const Material& material);

  // Groups and faces.
  void addGroup(const std::string& name);
  void addGroupRecord(const Group& group);
  /// Appends a copy of the face to group `groupIndex` (check failure when out of range).
  void addFaceToGroup(const Face& face, int groupIndex);
  /// Moves the last group into slot `groupIndex`; an invalid index logs a
  /// warning and changes nothing.
  void removeGroup(int groupIndex);
  void clearGroups();

  // Queries and conversions.
  int getNumFaces() const;
  bool isTriangularMesh() const;
  /// Splits every face of more than three corners into a fan, in place: the
  /// first triangle keeps the face's index, the others go to the end of its group.
  void triangulate();
  /// Flat arrays of the mesh's fan triangles. Each pointer may be null (not
  /// requested). Arrays come from malloc (the group array from calloc); the
  /// caller frees them.
  void exportGeometry(int* numVertices, double** vertices, int* numTriangles, int** triangles,
                      int* numGroups, int** triangleGroups) const;
  /// Signed enclosed volume; positive for faces counter-clockwise seen from outside.
  double computeVolume() const;
  /// Mean length of the face edges (closing edges included); NaN without edges.
  double computeAverageEdgeLength() const;
  /// Generalised winding number of the faces around `point`: the sum of the
  /// signed solid angles of the faces seen from the point, over 4 pi; a
  /// polygon counts as the fan triangulate() would make of it. About 1 inside
  /// a closed outward-oriented surface, 0 outside, fractional near holes.
  /// Faces of fewer than three corners add nothing; a corner outside the
  /// positions raises a check failure.
  double computeWindingNumber(const Eigen::Vector3d& point) const;
  void computeBoundingBox();
  /// The stored box scaled about its centre by `ratio`.
  void getBoundingBox(double ratio, Eigen::Vector3d& bmin, Eigen::Vector3d& bmax) const;
  /// The cube about the stored centre whose half side is `ratio` times the
  /// largest half extent.
  void getCubicBoundingBox(double ratio, Eigen::Vector3d& bmin, Eigen::Vector3d& bmax) const;

  // Normals and pseudo-normals.
  /// Unit normal of the face's first three corners; (1, 0, 0) when it is
  /// undefined (collinear corners, NaN positions, fewer than three corners).
  Eigen::Vector3d computeFaceNormal(const Face& face) const;
  /// One normal per face (the stored face normal when there is one); every
  /// corner refers to its face's normal.
  void assignFlatNormals();
  /// The normals become the vertex pseudo-normals, and every corner's normal
  /// index its position index. Requires computeVertexPseudoNormals.
  void assignPseudoNormals();
  /// Angle-weighted vertex normals, (0, 0, 0) for vertices no face uses.
  void computeVertexPseudoNormals();
  /// Normalised sums of the unit normals of the faces at each edge. Returns 0,
  /// or 1 after logging when a face has no normal (zero area or fewer than
  /// three corners); the edge map is then empty.
  int computeEdgePseudoNormals();
  /// 0 and the pseudo-normal of edge {a, b} (either order), or 1 with `normal`
  /// untouched when the map has no such edge.
  int getEdgePseudoNormal(int a, int b, Eigen::Vector3d& normal) const;

  // Extraction, merging and renumbering.
  /// A new mesh holding group `groupIndex` alone, vertices renumbered in order of
  /// first use; with a flag set, only the normals (texture coordinates) the
  /// group uses, likewise renumbered.
  std::unique_ptr<ObjMesh> extractGroup(unsigned int groupIndex, int keepOnlyUsedNormals,
                                        int keepOnlyUsedTextureCoordinates) const;
  /// A new mesh with all vertex data, materials and (empty) groups, holding only
  /// the listed (group, face) pairs, in list order.
  std::unique_ptr<ObjMesh> extractFaces(const std::vector<std::pair<int, int>>& faces,
                                        bool removeIsolated) const;
  /// Moves the faces of the listed groups into the lowest-numbered of them and
  /// removes the others. The indices must be distinct and valid.
  void mergeGroups(const std::vector<int>& groupIndices);
  /// Appends the other mesh's vertex data, materials and groups with shifted
  /// indices. The other mesh is consumed: its corners are shifted in place.
  void appendMesh(ObjMesh& other);
  /// Removes the positions no corner refers to; returns how many.
  int removeIsolatedVertices();
  /// Moves vertex i to index permutation[i]. A list of the wrong length or one
  /// that is not a permutation is logged as an error and changes nothing.
  void renumberVertices(const std::vector<int>& permutation);

  // Clean-up and connected components.
  /// Removes the faces that touch a non-manifold edge through a boundary edge,
  /// and the faces that share no edge; returns how many.
  int removeDanglingFaces();
  /// Merges the larger of vertices a and b into the smaller in every face.
  void collapseEdge(int a, int b, int removeIsolated);
  /// Collapses every edge of three or more faces; returns how many collapses ran.
  int collapseNonManifoldEdges();
  /// Removes faces with an undefined normal, a repeated vertex or fewer than
  /// three corners; returns how many.
  int removeDegenerateFaces(int verbose);
  /// A new mesh whose groups are the connected components: mode 0 over the
  /// whole mesh, 1 split by input group, 2 within each input group. Faces
  /// without corners belong to no component and are left out.
  std::unique_ptr<ObjMesh> splitIntoConnectedComponents(int mode, int verbose) const;

  /// Raises a check failure naming the first corner whose position, normal or
  /// texture-coordinate index lies outside its array.
  void validateIndices() const;

  std::vector<Material> materials;
  std::vector<Group> groups;
  std::vector<Eigen::Vector3d> vertexPositions;
  std::vector<Eigen::Vector3d> textureCoordinates;
  std::vector<Eigen::Vector3d> normals;

  // Bounding data, written only by computeBoundingBox.
  double diameter = 0.0;
  Eigen::Vector3d minCorner = Eigen::Vector3d::Zero();
  Eigen::Vector3d maxCorner = Eigen::Vector3d::Zero();
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  Eigen::Vector3d halfExtents = Eigen::Vector3d::Zero();

  /// One per vertex once computed, else empty.
  std::vector<Eigen::Vector3d> vertexPseudoNormals;
  struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& key) const {
      return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.first)) << 32) |
                                        static_cast<std::uint32_t>(key.second));
    }
  };
  std::unordered_map<EdgeKey, Eigen::Vector3d, EdgeKeyHash> edgePseudoNormals;

private:
  void validateFace(const Face& face, int group, int faceIndex) const;
};
