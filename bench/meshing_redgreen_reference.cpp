// Another library's volume mesher as a separate program, so that the
// red-green benchmark runs it as a black box beside the tetgen program:
//   meshing_redgreen_reference <surface.off> <facet size> <cell size> <output base>
// meshes the closed surface (facets of about the facet size, cells of about
// the cell size, radius-edge bound 2, the library's default sliver
// optimisation) and writes <output base>.node and .ele in the tetgen layout,
// first index 0. Built only when the library is installed, by scripts/bench.sh.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Mesh_complex_3_in_triangulation_3.h>
#include <CGAL/Mesh_criteria_3.h>
#include <CGAL/Mesh_triangulation_3.h>
#include <CGAL/Polyhedral_mesh_domain_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/make_mesh_3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Domain = CGAL::Polyhedral_mesh_domain_3<Mesh, Kernel>;
using Triangulation = CGAL::Mesh_triangulation_3<Domain, CGAL::Default, CGAL::Sequential_tag>::type;
using Complex = CGAL::Mesh_complex_3_in_triangulation_3<Triangulation>;
using Criteria = CGAL::Mesh_criteria_3<Triangulation>;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <surface.off> <facet size> <cell size> <output base>\n", argv[0]);
    return 2;
  }
  Mesh surface;
  std::ifstream in(argv[1]);
  if (!(in >> surface) || surface.is_empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const double facetSize = std::atof(argv[2]), cellSize = std::atof(argv[3]);
  Domain domain(surface);
  using namespace CGAL::parameters;
  const Criteria criteria(facet_angle = 25, facet_size = facetSize, facet_distance = facetSize / 10,
                          cell_radius_edge_ratio = 2, cell_size = cellSize);
  const Complex complex = CGAL::make_mesh_3<Complex>(domain, criteria);

  std::map<Triangulation::Vertex_handle, int> index;
  std::ofstream nodes(std::string(argv[4]) + ".node"), elements(std::string(argv[4]) + ".ele");
  nodes.precision(17);
  std::size_t count = 0;
  for (auto c = complex.cells_in_complex_begin(); c != complex.cells_in_complex_end(); ++c)
    for (int k = 0; k < 4; ++k) index.emplace(c->vertex(k), 0);
  nodes << index.size() << " 3 0 0\n";
  for (auto& [vertex, i] : index) {
    i = static_cast<int>(count++);
    const auto& p = vertex->point().point();
    nodes << i << " " << p.x() << " " << p.y() << " " << p.z() << "\n";
  }
  elements << complex.number_of_cells_in_complex() << " 4 0\n";
  int e = 0;
  for (auto c = complex.cells_in_complex_begin(); c != complex.cells_in_complex_end(); ++c) {
    elements << e++;
    for (int k = 0; k < 4; ++k) elements << " " << index[c->vertex(k)];
    elements << "\n";
  }
  return 0;
}
