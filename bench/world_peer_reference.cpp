// The peer of the world benchmark's anchor problem, run by world_bench as a
// separate process: another library's implicit deformable bodies on the same
// problem, used as a black box through its public interface.
//
//   world_peer_reference N steps [gravity [plain]]
//
// The unit cube of N³ nodes and six tets per cell (the tet cube grid, the
// cube of examples/make_cube), neo-Hookean, E 1e5 Pa, ν 0.45, 1000 kg/m³,
// from rest under gravity (default 9.81 m/s², pointing down y), its face
// y = 1 held by zero inverse masses; backward Euler (the library's implicit
// step), dt 1/240, one Newton iteration, no line search, no damping, no
// collisions, one thread. Masses are lumped: a quarter of each tet's mass on
// each of its nodes, the row sums of the consistent mass matrix.
//
// Prints "key value" lines: step_ms (wall time per step), cpu_ms (process CPU
// time per step), ticks (the library's internal steps), mu and lambda (its
// material parameters), pinned_moved (how far the held nodes moved), y_min,
// y_mean, y_final (node (0.5, 0, 0.5)'s y displacement) and "trajectory" with
// that displacement after every step. Exits with 1 when the library's body does not
// hold the mesh it was given.
//
// "plain" maps E and ν to the library's parameters as if its energy were the
// classical neo-Hookean one; only to show that the mapping matters.

#include <BulletSoftBody/btDeformableBodySolver.h>
#include <BulletSoftBody/btDeformableGravityForce.h>
#include <BulletSoftBody/btDeformableMultiBodyConstraintSolver.h>
#include <BulletSoftBody/btDeformableMultiBodyDynamicsWorld.h>
#include <BulletSoftBody/btDeformableNeoHookeanForce.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <btBulletDynamicsCommon.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/TetCubeGrid.h"

namespace {

constexpr double kYoungsModulus = 1e5;
constexpr double kPoissonRatio = 0.45;
constexpr double kDensity = 1000.0;
constexpr double kDt = 1.0 / 240.0;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// The library's neo-Hookean energy is the stable one,
///   μ'/2 (I_C − 3) + λ'/2 (J − 1 − 3μ'/(4λ'))² − μ'/2 log(I_C + 1),
/// whose linearisation at rest has the Lamé parameters 3μ'/4 and λ' − 5μ'/8;
/// matching those to E and ν gives μ' = 4μ/3, λ' = λ + 5μ/6.
void peerLameParameters(double E, double nu, bool plain, double& muPeer, double& lambdaPeer) {
  const double mu = E / (2.0 * (1.0 + nu));
  const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  muPeer = plain ? mu : 4.0 * mu / 3.0;
  lambdaPeer = plain ? lambda : lambda + 5.0 * mu / 6.0;
}

/// The deformable solver with its Newton iteration count set.
struct DeformableSolver : btDeformableBodySolver {
  void setNewtonIterations(int count) { m_maxNewtonIterations = count; }
};

void countTick(btDynamicsWorld* world, btScalar) { ++*static_cast<long*>(world->getWorldUserInfo()); }

int fail(const char* message) {
  std::fprintf(stderr, "world_peer_reference: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s N steps [gravity [plain]]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int steps = std::atoi(argv[2]);
  const double g = argc >= 4 ? std::atof(argv[3]) : 9.81;
  const bool plain = argc == 5 && std::strcmp(argv[4], "plain") == 0;
  if (n < 2 || n > 200 || steps < 1 || steps > 100000 || !std::isfinite(g)) return fail("N from 2 to 200, steps from 1");

  // Integer coordinates read exactly by the library's text reader; the body
  // is scaled to the grid's spacing afterwards, which gives the grid's own
  // positions i · h.
  const int cells = n - 1;
  const double h = 1.0 / cells;
  const Orvane::test::TetCubeGrid unit = Orvane::test::makeTetCubeGrid(cells, 1.0);
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(cells, h);
  std::ostringstream nodeText, tetText;
  nodeText << unit.numVertices << " 3 0 0\n";
  for (int v = 0; v < unit.numVertices; ++v) {
    const double* p = &unit.positions[3 * static_cast<std::size_t>(v)];
    nodeText << v << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  }
  tetText << unit.numTets() << " 4 0\n";
  for (int t = 0; t < unit.numTets(); ++t) {
    const int* c = &unit.tets[4 * static_cast<std::size_t>(t)];
    tetText << t << ' ' << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << '\n';
  }

  std::vector<double> masses(static_cast<std::size_t>(grid.numVertices), 0.0);
  for (int t = 0; t < grid.numTets(); ++t) {
    const int* c = &grid.tets[4 * static_cast<std::size_t>(t)];
    double e[3][3];
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) {
        e[k][d] = grid.positions[3 * static_cast<std::size_t>(c[k + 1]) + d] - grid.positions[3 * static_cast<std::size_t>(c[0]) + d];
      }
    }
    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    for (int k = 0; k < 4; ++k) masses[static_cast<std::size_t>(c[k])] += kDensity * std::fabs(det) / 24.0;
  }

  double muPeer = 0.0, lambdaPeer = 0.0;
  peerLameParameters(kYoungsModulus, kPoissonRatio, plain, muPeer, lambdaPeer);
  const btVector3 gravity(0.0, -g, 0.0);
  // The forces outlive the world that holds pointers to them.
  btDeformableGravityForce gravityForce(gravity);
  btDeformableNeoHookeanForce elasticity(muPeer, lambdaPeer, 0.0);

  btSoftBodyRigidBodyCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  DeformableSolver deformableSolver;
  btDeformableMultiBodyConstraintSolver constraintSolver;
  constraintSolver.setDeformableSolver(&deformableSolver);
  btDeformableMultiBodyDynamicsWorld world(&dispatcher, &broadphase, &constraintSolver, &configuration,
                                           &deformableSolver);
  world.setGravity(gravity);
  world.getWorldInfo().m_gravity = gravity;
  world.setImplicit(true);
  world.setLineSearch(false);
  // The held nodes leave the implicit solve's conjugate gradients by
  // projection; without it this library's implicit step leaves every node at
  // rest (measured).
  world.setUseProjection(true);
  deformableSolver.setNewtonIterations(1);

  const std::string nodes = nodeText.str(), tets = tetText.str();
  btSoftBody* body =
      btSoftBodyHelpers::CreateFromTetGenData(world.getWorldInfo(), tets.c_str(), nullptr, nodes.c_str(), false, false, false);
  if (!body) return fail("the library made no body");
  body->scale(btVector3(h, h, h));

  // The body must hold the grid as it is: its nodes at the grid's positions
  // and its tets on the grid's nodes in the grid's order.
  if (body->m_nodes.size() != grid.numVertices || body->m_tetras.size() != grid.numTets()) {
    return fail("the body's node or tet count differs from the mesh's");
  }
  double moved = 0.0;
  for (int v = 0; v < grid.numVertices; ++v) {
    for (int d = 0; d < 3; ++d) {
      moved = std::max(moved, std::fabs(body->m_nodes[v].m_x[d] - grid.positions[3 * static_cast<std::size_t>(v) + d]));
    }
  }
  // Exact in double precision; a single-precision build of the library rounds.
  if (moved > 2.0 * std::numeric_limits<btScalar>::epsilon()) return fail("the body's nodes are not at the grid's positions");
  for (int t = 0; t < grid.numTets(); ++t) {
    for (int k = 0; k < 4; ++k) {
      if (body->m_tetras[t].m_n[k] - &body->m_nodes[0] != grid.tets[4 * static_cast<std::size_t>(t) + k]) {
        return fail("the body's tets are not the mesh's");
      }
    }
  }

  for (int v = 0; v < grid.numVertices; ++v) {
    const bool pinned = (v / n) % n == cells;  // j = N − 1: the face y = 1
    body->setMass(v, pinned ? 0.0 : masses[static_cast<std::size_t>(v)]);
  }
  body->m_cfg.kDP = 0.0;
  body->m_cfg.collisions = 0;
  body->m_sleepingThreshold = 0.0;
  body->setActivationState(DISABLE_DEACTIVATION);
  world.addSoftBody(body);
  world.addForce(body, &gravityForce);
  world.addForce(body, &elasticity);

  long ticks = 0;
  world.setInternalTickCallback(countTick, &ticks);

  const int watched = grid.vertex(cells / 2, 0, cells / 2);  // node (0.5, 0, 0.5)
  const double restY = body->m_nodes[watched].m_x.y();
  std::vector<double> trajectory;
  trajectory.reserve(static_cast<std::size_t>(steps));
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  for (int s = 0; s < steps; ++s) {
    world.stepSimulation(kDt, 1, kDt);
    trajectory.push_back(body->m_nodes[watched].m_x.y() - restY);
  }
  const double cpu = cpuSeconds() - cpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The held face must not have moved.
  double pinnedMoved = 0.0;
  for (int v = 0; v < grid.numVertices; ++v) {
    if ((v / n) % n != cells) continue;
    for (int d = 0; d < 3; ++d) {
      pinnedMoved = std::max(pinnedMoved, std::fabs(body->m_nodes[v].m_x[d] - grid.positions[3 * static_cast<std::size_t>(v) + d]));
    }
  }

  double lowest = std::numeric_limits<double>::infinity(), sum = 0.0;
  for (const double y : trajectory) {
    lowest = std::min(lowest, y);
    sum += y;
  }
  std::printf("step_ms %.17g\ncpu_ms %.17g\nticks %ld\n", 1e3 * wall / steps, 1e3 * cpu / steps, ticks);
  std::printf("mu %.17g\nlambda %.17g\npinned_moved %.17g\n", muPeer, lambdaPeer, pinnedMoved);
  std::printf("y_min %.17g\ny_mean %.17g\ny_final %.17g\ntrajectory", lowest, sum / steps, trajectory.back());
  for (const double y : trajectory) std::printf(" %.17g", y);
  std::printf("\n");

  world.removeSoftBody(body);
  delete body;
  return 0;
}
