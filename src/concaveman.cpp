#include <stdexcept>
#include "concaveman.h"
namespace concaveman {
std::vector<std::array<double, 2>> concaveman_r(const std::vector<double>&, const std::vector<double>&, double, double) { throw std::logic_error("concaveman_r: not built yet"); }
}
