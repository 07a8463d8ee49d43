// Writes the files that hanging_tissue reads for a unit cube of N³ nodes:
//   make_cube N <folder>
// nodes.txt: node i + N·j + N²·k at h·(i, j, k), h = 1 / (N − 1), "x y z" per
// line; tets.txt: six positively oriented tets per cell around its diagonal
// from (i, j, k) to (i + 1, j + 1, k + 1), "a b c d" (0-based); pinned.txt:
// the nodes of the face y = 1, one per line.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s N <folder>\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long n = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || n < 2 || n > 1000) {
    std::fprintf(stderr, "N must be a whole number from 2 to 1000, not '%s'\n", argv[1]);
    return 2;
  }
  const int N = static_cast<int>(n);
  const std::filesystem::path folder(argv[2]);
  std::filesystem::create_directories(folder);
  const double h = 1.0 / (N - 1);
  const auto id = [N](int i, int j, int k) { return i + N * j + N * N * k; };

  std::ofstream nodes(folder / "nodes.txt");
  nodes.precision(17);
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) nodes << h * i << ' ' << h * j << ' ' << h * k << '\n';
    }
  }

  // Walking from the cell's first corner along the axes in each of the six
  // orders; the odd orders get their last two corners swapped.
  static const std::array<std::array<int, 3>, 6> orders{
      {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
  std::ofstream tets(folder / "tets.txt");
  for (int k = 0; k + 1 < N; ++k) {
    for (int j = 0; j + 1 < N; ++j) {
      for (int i = 0; i + 1 < N; ++i) {
        for (std::size_t o = 0; o < orders.size(); ++o) {
          std::array<int, 3> at{i, j, k};
          std::array<int, 4> tet{id(i, j, k), 0, 0, 0};
          for (std::size_t step = 0; step < 3; ++step) {
            ++at[static_cast<std::size_t>(orders[o][step])];
            tet[step + 1] = id(at[0], at[1], at[2]);
          }
          if (o >= 3) std::swap(tet[2], tet[3]);
          tets << tet[0] << ' ' << tet[1] << ' ' << tet[2] << ' ' << tet[3] << '\n';
        }
      }
    }
  }

  std::ofstream pinned(folder / "pinned.txt");
  for (int k = 0; k < N; ++k) {
    for (int i = 0; i < N; ++i) pinned << id(i, N - 1, k) << '\n';
  }
  if (!nodes || !tets || !pinned) {
    std::fprintf(stderr, "could not write the files in %s\n", folder.string().c_str());
    return 1;
  }
  return 0;
}
