// Another library's volume mesher on the surfaces of the quality-mesher
// benchmark (built into meshing_bench when that library is installed). It
// remeshes the surface as well, so its Steiner count is not the same measure.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Mesh_complex_3_in_triangulation_3.h>
#include <CGAL/Mesh_criteria_3.h>
#include <CGAL/Mesh_triangulation_3.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polyhedral_mesh_domain_3.h>
#include <CGAL/Polyhedron_3.h>
#include <CGAL/make_mesh_3.h>

#include "Halden/objMesh.h"

// Times CGAL's volume mesher on a surface chosen by index and reports the same kinds of counters
// as the quality-mesher benchmark. The surface is first converted, untimed, from an indexed
// triangle list to a polyhedron. The timed loop builds a domain from that polyhedron and meshes
// it, and the last complex is then flattened into plain vertex and tetrahedron arrays for counting
// and angle measurement.
const ObjMesh& meshingBenchSurface(int which);
double meshingBenchSmallestDihedral(const std::vector<Eigen::Vector3d>& x, const std::vector<std::array<int, 4>>& tets);

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Polyhedron = CGAL::Polyhedron_3<Kernel>;
using Domain = CGAL::Polyhedral_mesh_domain_3<Polyhedron, Kernel>;
using Triangulation = CGAL::Mesh_triangulation_3<Domain, CGAL::Default, CGAL::Sequential_tag>::type;
using Complex = CGAL::Mesh_complex_3_in_triangulation_3<Triangulation>;
using Criteria = CGAL::Mesh_criteria_3<Triangulation>;

void BM_TetMesherReferenceLibrary(benchmark::State& state) {
  const ObjMesh& input = meshingBenchSurface(static_cast<int>(state.range(0)));
  const double bound = state.range(1) / 10.0;
  std::vector<Kernel::Point_3> points;
  for (const auto& p : input.vertexPositions) points.emplace_back(p[0], p[1], p[2]);
  std::vector<std::vector<std::size_t>> polygons;
  for (const auto& f : input.groups[0].faces) {
    polygons.push_back({static_cast<std::size_t>(f.vertices[0].positionIndex),
                        static_cast<std::size_t>(f.vertices[1].positionIndex),
                        static_cast<std::size_t>(f.vertices[2].positionIndex)});
  }
  Polyhedron polyhedron;
  // Joins the triangles through their shared indices; they must already be consistently oriented
  // and form a valid polygon mesh.
  CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, polygons, polyhedron);
  // The average input edge sets the scale, so the new facets stay near the input's resolution.
  const double size = input.computeAverageEdgeLength();
  Complex complex;
  for (auto _ : state) {
    // Built inside the loop, so preparing the domain counts towards the time. It refers to the
    // polyhedron, which must outlive it.
    Domain domain(polyhedron);
    // With a size of 0.1, facets may stray 0.005 from the surface. No cell size is set, so
    // interior cells are limited by the radius-edge bound alone.
    Criteria criteria(CGAL::parameters::facet_angle(25).facet_size(size).facet_distance(0.05 * size)
                          .cell_radius_edge_ratio(bound));
    complex = CGAL::make_mesh_3<Complex>(domain, criteria);
  }
  std::vector<Eigen::Vector3d> x;
  std::vector<std::array<int, 4>> tets;
  // Numbers vertices in order of first use: the first cell takes 0 to 3, and a neighbour sharing
  // three corners adds only 4. Vertices used by no cell of the complex are not counted.
  std::map<Triangulation::Vertex_handle, int> index;
  for (auto c = complex.cells_in_complex_begin(); c != complex.cells_in_complex_end(); ++c) {
    std::array<int, 4> t;
    for (int i = 0; i < 4; ++i) {
      const auto v = c->vertex(i);
      auto it = index.find(v);
      if (it == index.end()) {
        // The triangulation stores weighted points; the inner call drops the weight.
        const auto& p = v->point().point();
        it = index.emplace(v, static_cast<int>(x.size())).first;
        x.emplace_back(p.x(), p.y(), p.z());
      }
      t[i] = it->second;
    }
    tets.push_back(t);
  }
  state.counters["triangles"] = input.getNumFaces();
  // Can be negative, since remeshing may place fewer vertices than the input had. The cast comes
  // first because an unsigned difference would wrap around.
  state.counters["steiner"] = static_cast<double>(x.size()) - input.getNumVertices();
  state.counters["tets"] = static_cast<double>(tets.size());
  state.counters["minDihedral"] = tets.empty() ? 0.0 : meshingBenchSmallestDihedral(x, tets);
}
BENCHMARK(BM_TetMesherReferenceLibrary)
    ->ArgNames({"surface", "bound10"})
    ->ArgsProduct({{0, 1, 2, 3}, {20, 15}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
