/*
 * Computes the forces and stiffness of contracting fibres in a tet mesh, for one muscle or for
 * several on the same mesh. Construction checks the per-tet arrays and computes or shares the mesh
 * data: inverse rest shapes, stiffness layout and colouring. Each evaluation packs directions,
 * strengths and the current activation into sources for evaluateFiberTerms, which sums them within
 * a tet before writing to the global arrays. Activation is read anew on each call, so a changed
 * excitation needs no rebuild. Growth is separate: it turns directions and weights into one
 * deformation per tet.
 */
#include "Tavrin/Fiber.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/matrix3x3.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

namespace {

// What one fibre contributes to a tet: its direction, its strength weight
// and its activation; k = weight × activation, formed in double or, for the
// multi-fibre model, in single precision.
struct FiberTermSource {
  const Eigen::Vector3f* directions;
  const float* strengthPerTet;
  float activation;
  double contractionLimit;
};

// Depends on the mesh alone, not on any fibre, which is what lets fibres on one mesh share the
// result.
std::shared_ptr<const FiberMeshData> computeFiberMeshData(const TetMesh& mesh) {
  mesh.validateVertexIndices();
  const int numTets = mesh.getNumElements();
  std::vector<Eigen::Matrix3d> inverses(static_cast<std::size_t>(numTets));
  bool finite = true;
  for (int t = 0; t < numTets; ++t) {
    const int* c = mesh.getVertexIndices(t);
    Eigen::Matrix3d Dm;
    // Rest edges are measured from the fourth vertex. evaluateFiberTerms takes its displacement
    // differences from the same vertex, and the two must agree for F to be right.
    for (int j = 0; j < 3; ++j) Dm.col(j) = mesh.getVertex(c[j]) - mesh.getVertex(c[3]);
    const Eigen::Matrix3d inverse = adjugateInverse3x3(Dm);
    finite = finite && inverse.allFinite();
    inverses[static_cast<std::size_t>(t)] = inverse;
  }
  ORVANE_CHECK(finite, "Shape matrices in muscle are not finite");
  return std::make_shared<const FiberMeshData>(
      FiberMeshData{std::move(inverses), TetStiffnessLayout(mesh), Halden::colorElementBlocks(mesh)});
}

// Forces (when f is not null) and stiffness values (when K is not null) of
// the sources at u, colour after colour; overwrites f and K.
void evaluateFiberTerms(const TetMesh& mesh, const FiberMeshData& data, const std::vector<FiberTermSource>& sources,
                        bool singlePrecisionStrength, const RestDeformations& restDeformations, const double* u,
                        double* f, Halden::SparseMatrix* K) {
  if (K != nullptr) {
    // The layout's offsets index straight into the values of K, so a matrix with another pattern
    // has to be refused before anything is written.
    data.layout.checkPattern(*K);
    K->ResetToZero();
  }
  // Cleared before the early return, so that an inactive muscle yields zeros and not the previous
  // contents.
  if (f != nullptr) std::fill(f, f + 3 * static_cast<std::size_t>(mesh.getNumVertices()), 0.0);
  const bool anyActive =
      std::any_of(sources.begin(), sources.end(), [](const FiberTermSource& s) { return s.activation != 0.0f; });
  if (!anyActive) return;  // every k is 0: no term adds anything
  const bool ratio = !restDeformations.empty();
  const int* rowOffsets = K != nullptr ? K->GetRowOffsets().data() : nullptr;
  double* values = K != nullptr ? K->GetValues().data() : nullptr;

  // The additions to f and K below take no lock; they rely on the colouring to keep tets with
  // common vertices from running at the same time.
  Halden::forEachElementByBlockColor(data.tetColoring, [&](int t) {
    const std::size_t ti = static_cast<std::size_t>(t);
    const int* p = mesh.getVertexIndices(t);
    const Eigen::Matrix3d& B = data.inverseShapeMatrices[ti];
    Eigen::Matrix3d Ds;
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) Ds(i, j) = u[3 * p[j] + i] - u[3 * p[3] + i];
    }
    // With Dm the rest edges, (Dm + Ds) B = I + Ds B, since B inverts Dm. A pure translation gives
    // Ds = 0 and F = I.
    const Eigen::Matrix3d F = Eigen::Matrix3d::Identity() + Ds * B;
    Eigen::Matrix3d Gt;
    if (ratio) Gt = restDeformations[ti].transpose();
    FiberForceBuffer forces = FiberForceBuffer::Zero();
    FiberStiffnessBuffer stiffness = FiberStiffnessBuffer::Zero();
    bool added = false;
    for (const FiberTermSource& source : sources) {
      const float weight = source.strengthPerTet[ti];
      // The single-precision product is rounded before it is widened: 4097 × 4097 gives 16785408
      // there and 16785409 in double.
      const double k = singlePrecisionStrength ? static_cast<double>(weight * source.activation)
                                               : static_cast<double>(weight) * static_cast<double>(source.activation);
      if (k == 0.0) continue;
      added = true;
      const Eigen::Vector3d d = source.directions[ti].cast<double>();
      if (ratio) {
        fiberStretchRatioTerm(source.contractionLimit, k, d, B, F, Gt, forces, stiffness);
      } else {
        fiberStretchTerm(source.contractionLimit, k, d, B, F, forces, stiffness);
      }
    }
    if (!added) return;
    const int* blocks = data.layout.blocks(t);
    for (int a = 0; a < 4; ++a) {
      for (int i = 0; i < 3; ++i) {
        const int row = 3 * p[a] + i;
        if (f != nullptr) f[row] += forces(i, a);
        if (values == nullptr) continue;
        double* rowValues = values + rowOffsets[row];
        for (int b = 0; b < 4; ++b) {
          // The layout entry for corners a and b counts blocks of three columns from the start of
          // the row: an entry of 5 puts the values at 15, 16 and 17. All three rows of vertex a
          // use the same entry.
          double* block = rowValues + 3 * blocks[4 * a + b];
          for (int j = 0; j < 3; ++j) block[j] += stiffness(3 * a + i, 3 * b + j);
        }
      }
    }
  });
}

Halden::SparseMatrix* newStiffnessTopology(const TetMesh& mesh) {
  // The caller receives the raw pointer and has to delete it.
  return new Halden::SparseMatrix(buildStiffnessTopology(mesh));
}

void checkRestDeformationCount(const RestDeformations& deformations, int numTets) {
  // Empty is a valid choice, not an error: it selects the plain stretch term instead of the ratio
  // term.
  ORVANE_CHECK(deformations.empty() || areEqual(deformations.size(), numTets),
               "rest deformations have size {} but there are {} tets", deformations.size(), numTets);
}

}  // namespace

// The parameter vectors are moved into the members first, so the checks read the members. tetMesh_
// refers to the caller's mesh, which must outlive the fibre.
Fiber::Fiber(const TetMesh& mesh, std::vector<Eigen::Vector3f> directions, std::vector<float> fiberStrengthPerTet,
             std::vector<float> growthWeightPerTet, float strength, float contractionLimit, const Fiber* otherMuscle)
    : strength(strength),
      contractionLimit(contractionLimit),
      tetMesh_(mesh),
      directions_(std::move(directions)),
      fiberStrengthPerTet_(std::move(fiberStrengthPerTet)),
      growthWeightPerTet_(std::move(growthWeightPerTet)) {
  numDOFs = 3 * mesh.getNumVertices();
  const int numTets = mesh.getNumElements();
  ORVANE_CHECK(narrow<int>(directions_.size()) == numTets, "directions.size() ({}) != numTets ({})",
               directions_.size(), numTets);
  ORVANE_CHECK(narrow<int>(fiberStrengthPerTet_.size()) == numTets,
               "muscle strength per tet has size {} but there are {} tets", fiberStrengthPerTet_.size(), numTets);
  // Growth reads one weight per tet.
  ORVANE_CHECK(narrow<int>(growthWeightPerTet_.size()) == numTets,
               "muscle growth weight per tet has size {} but there are {} tets", growthWeightPerTet_.size(), numTets);
  const auto anyComponent = [&](auto predicate) {
    return std::any_of(directions_.begin(), directions_.end(),
                       [&](const Eigen::Vector3f& d) { return predicate(d[0]) || predicate(d[1]) || predicate(d[2]); });
  };
  ORVANE_CHECK(!anyComponent([](float x) { return std::isnan(x); }), "tet direction field has NaNs");
  ORVANE_CHECK(!anyComponent([](float x) { return std::isinf(x); }), "tet direction field is not finite");
  for (const Eigen::Vector3f& d : directions_) {
    const double squared = static_cast<double>(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The bounds apply to the squared length, so a length of 1.0004 (squared 1.0008) passes and
    // 1.001 (squared 1.002) fails. A zero direction fails too.
    ORVANE_CHECK(squared >= 0.999 && squared <= 1.001, "muscle fiber directions must have unit length");
  }
  if (otherMuscle != nullptr) {
    // Compares addresses, so an equal copy of the mesh is refused. The shared pointer keeps the
    // data alive after the other muscle is gone.
    ORVANE_CHECK(&otherMuscle->tetMesh_ == &mesh,
                 "Passing a 'helper' muscle to a new muscle requires that it use the same tet mesh.");
    meshData_ = otherMuscle->meshData_;
  } else {
    meshData_ = computeFiberMeshData(mesh);
  }
}

Fiber::~Fiber() = default;

float Fiber::activation() const {
  float s = excitation + (lineOfAction_ ? lineOfAction_->outputExcitation : 0.0f);
  // Clamps the summed excitation to 0..1, while envelope and strength are applied afterwards
  // without a limit. With 0.7 + 0.5, envelope 0.5 and strength 4 the result is 1 × 0.5 × 4 = 2. A
  // negative or NaN sum gives 0.
  s = s >= 0.0f ? std::min(1.0f, s) : 0.0f;
  return s * envelope * strength;
}

double Fiber::computeEnergy(const double*) { return 0.0; }

void Fiber::computeInternalForces(const double* u, double* f) {
  evaluateFiberTerms(tetMesh_, *meshData_, {{directions_.data(), fiberStrengthPerTet_.data(), activation(), contractionLimit}},
                     false, restDeformationPerTet_, u, f, nullptr);
}

void Fiber::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) { *out = newStiffnessTopology(tetMesh_); }

void Fiber::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  evaluateFiberTerms(tetMesh_, *meshData_, {{directions_.data(), fiberStrengthPerTet_.data(), activation(), contractionLimit}},
                     false, restDeformationPerTet_, u, nullptr, K);
}

void Fiber::computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) {
  evaluateFiberTerms(tetMesh_, *meshData_, {{directions_.data(), fiberStrengthPerTet_.data(), activation(), contractionLimit}},
                     false, restDeformationPerTet_, u, f, K);
}

void Fiber::setRestDeformations(const RestDeformations& deformations) {
  checkRestDeformationCount(deformations, tetMesh_.getNumElements());
  restDeformationPerTet_ = deformations;
}

void Fiber::computeGrowthDeformations(RestDeformations& out) const {
  const int numTets = tetMesh_.getNumElements();
  out.resize(static_cast<std::size_t>(numTets));
  float excitationOfLine = lineOfAction_ ? lineOfAction_->outputExcitation : 0.0f;
  // Clamped as in activation, but taken from the line of action alone; the fibre's own excitation
  // plays no part in growth.
  excitationOfLine = excitationOfLine >= 0.0f ? std::min(1.0f, excitationOfLine) : 0.0f;
  const double lineFactor = excitationOfLine;
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets, 256), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const std::size_t ti = static_cast<std::size_t>(t);
      double exponent = static_cast<double>(growthWeightPerTet_[ti] * envelope);
      if (useLineOfActionForGrowth_) exponent *= lineFactor;
      // A scale of 1.44 with exponent 0.5 gives b = 1.2. Exponent 0 gives b = 1 and no growth, and
      // so does a scale that is zero or negative.
      double b = muscleGrowthScale_ > 0.0 ? std::pow(muscleGrowthScale_, exponent) : 1.0;
      Eigen::Vector3d d = directions_[ti].cast<double>();
      const double squared = d.squaredNorm();
      if (squared == 0.0) {
        d = Eigen::Vector3d::UnitX();
        b = 1.0;
      } else {
        // The constructor lets lengths stray a little from 1, but d dᵀ is a projection only for a
        // unit vector.
        d /= std::sqrt(squared);
      }
      // A scale b across the fibre and none along it.
      const Eigen::Matrix3d along = d * d.transpose();
      // For d = (1, 0, 0) and b = 1.2 this is diag(1, 1.2, 1.2).
      out[ti] = b * (Eigen::Matrix3d::Identity() - along) + along;
    }
  });
}

// The fibres are not owned and must outlive the model. The empty and null checks have to come
// before the first fibre is dereferenced.
MultiFiberForceModel::MultiFiberForceModel(std::vector<Fiber*> fibers) : fibers_(std::move(fibers)) {
  numDOFs = 0;
  ORVANE_CHECK(!fibers_.empty(), "Cannot build fiber force model from zero fibers");
  ORVANE_CHECK(std::none_of(fibers_.begin(), fibers_.end(), [](const Fiber* f) { return f == nullptr; }),
               "Cannot build fiber force model from a null fiber");
  narrow<int>(fibers_.size());
  numDOFs = fibers_.front()->getNumDOFs();
  const TetMesh* mesh = &fibers_.front()->getTetMesh();
  // evaluate uses the first fibre's mesh data for all of them, which is valid only on the very
  // same mesh object.
  ORVANE_CHECK(std::all_of(fibers_.begin(), fibers_.end(), [&](const Fiber* f) { return &f->getTetMesh() == mesh; }),
               "Fibers in a given force model do not all have the same tet mesh.");
}

MultiFiberForceModel::~MultiFiberForceModel() = default;

double MultiFiberForceModel::computeEnergy(const double*) { return 0.0; }

void MultiFiberForceModel::evaluate(const double* u, double* f, Halden::SparseMatrix* K) {
  std::vector<FiberTermSource> sources;
  sources.reserve(fibers_.size());
  for (const Fiber* fiber : fibers_) {
    sources.push_back({fiber->getDirections().data(), fiber->getFiberStrengthPerTet().data(), fiber->activation(),
                       fiber->contractionLimit});
  }
  const Fiber& first = *fibers_.front();
  evaluateFiberTerms(first.getTetMesh(), *first.getMeshData(), sources, true, restDeformationPerTet_, u, f, K);
}

void MultiFiberForceModel::computeInternalForces(const double* u, double* f) {
  // A single fibre evaluates itself and forms its strength product in double; evaluate rounds that
  // product to float.
  if (fibers_.size() == 1) return fibers_.front()->computeInternalForces(u, f);
  evaluate(u, f, nullptr);
}

void MultiFiberForceModel::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  // The pattern follows from the mesh alone, so the first fibre can supply it for all.
  fibers_.front()->buildStiffnessMatrixTopology(out);
}

void MultiFiberForceModel::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  if (fibers_.size() == 1) return fibers_.front()->computeStiffnessMatrix(u, K);
  evaluate(u, nullptr, K);
}

void MultiFiberForceModel::computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) {
  if (fibers_.size() == 1) return fibers_.front()->computeForcesAndStiffnessMatrix(u, f, K);
  evaluate(u, f, K);
}

void MultiFiberForceModel::setRestDeformations(const RestDeformations& deformations) {
  checkRestDeformationCount(deformations, fibers_.front()->getTetMesh().getNumElements());
  restDeformationPerTet_ = deformations;
}

}  // namespace Orvane
