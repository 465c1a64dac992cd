// Entries of the kernels that only the kernel tests call: slower literal
// forms that the fast paths are checked against.
#ifndef TARNWEAVE_TESTING_H
#define TARNWEAVE_TESTING_H

#include <cstddef>
#include <cstdint>

#include "window_geometry.h"

namespace tarnweave {

// The disc areas with the boundary integral's whole table of side values,
// however large.
void discAreasWholeTable(const double* x, const double* y, uint64_t n, double r,
                         int32_t nSegments, const Window& window, double* out);

// The window shares with every sector taken from atan2.
void discWindowSharePlain(const double* x, const double* y, uint64_t n,
                          const double* radii, std::size_t nRadii,
                          int32_t nSegments, const Window& window, double* out);

}  // namespace tarnweave

#endif
