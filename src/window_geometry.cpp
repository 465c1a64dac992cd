#include <stdexcept>
#include "tarnweave.h"
namespace tarnweave {
void discAreas(const double*, const double*, uint64_t, double, int32_t, const Window&, double*) { throw std::logic_error("discAreas: not built yet"); }
}
