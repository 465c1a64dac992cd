// Peer for bench/concave_hull.R: GEOS's concave hull of the same points,
// through the GEOS C API. Built and run by that script:
//   concave_hull_geos <points file> <GEOS ratio>
// The points file holds n as a double, then x[0..n), then y[0..n). Only
// GEOSConcaveHull_r is timed; building the multipoint is left out. Peak
// memory is the growth of the resident set's high-water mark during that
// call, measured after resetting the mark.
#include <geos_c.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: concave_hull_geos <points file> <GEOS ratio>\n";
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  double count = 0;
  if (std::fread(&count, sizeof count, 1, in) != 1) return 2;
  const size_t n = static_cast<size_t>(count);
  std::vector<double> x(n), y(n);
  if (std::fread(x.data(), sizeof(double), n, in) != n ||
      std::fread(y.data(), sizeof(double), n, in) != n)
    return 2;
  std::fclose(in);
  const double ratio = std::strtod(argv[2], nullptr);

  GEOSContextHandle_t h = GEOS_init_r();
  std::vector<GEOSGeometry*> points(n);
  for (size_t i = 0; i < n; ++i) points[i] = GEOSGeom_createPointFromXY_r(h, x[i], y[i]);
  GEOSGeometry* multi = GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, points.data(),
                                                    static_cast<unsigned>(n));

  resetPeak();
  const long before = statusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  GEOSGeometry* hull = GEOSConcaveHull_r(h, multi, ratio, 0);
  const auto stop = std::chrono::steady_clock::now();
  const long peak = statusKiB("VmHWM");

  double area = 0;
  GEOSArea_r(h, hull, &area);
  const int vertices = GEOSGetNumCoordinates_r(h, hull);
  std::cout << "seconds " << std::chrono::duration<double>(stop - start).count() << "\n"
            << "peak_bytes " << (peak - before) * 1024.0 << "\n"
            << "vertices " << vertices << "\n"
            << "area " << area << "\n";
  GEOSGeom_destroy_r(h, hull);
  GEOSGeom_destroy_r(h, multi);
  GEOS_finish_r(h);
  return 0;
}
