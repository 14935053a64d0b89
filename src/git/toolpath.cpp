#include "git/toolpath.hpp"

namespace kivo::toolpath {

void warm_up() {}

}  // namespace kivo::toolpath
