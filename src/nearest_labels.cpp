#include <stdexcept>
#include "tarnweave.h"
namespace tarnweave {
std::vector<int32_t> nearestLabels(const double*, const double*, const int32_t*, int32_t, const double*, const double*, int32_t) { throw std::logic_error("nearestLabels: not built yet"); }
}
