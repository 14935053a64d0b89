#include "files/external/openfile.hpp"

namespace kivo::openfile {

bool handler(shell::Invocation&) { return false; }

}  // namespace kivo::openfile
