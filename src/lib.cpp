#include "lib.hpp"

namespace vantorlix {

void run() {}

}  // namespace vantorlix
