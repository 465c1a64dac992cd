#include <stdexcept>
#include "tarnweave.h"
namespace tarnweave {
LocalCurves localCurves(const double*, const double*, const int32_t*, int32_t, int32_t, const std::vector<double>&, const std::vector<double>&, const double*, const std::vector<double>&, const double*, bool, bool) { throw std::logic_error("localCurves: not built yet"); }
LocalCurves localCurvesWeighted(const double*, const double*, const int32_t*, const int32_t*, const double*, int32_t, int32_t, const std::vector<double>&, const std::vector<double>&, const double*, const std::vector<double>&, const double*, bool, bool) { throw std::logic_error("localCurvesWeighted: not built yet"); }
}
