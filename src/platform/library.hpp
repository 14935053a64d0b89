#pragma once
// Functions of a shared library opened on first use (dlopen), so the program does not load it
// at its start.

#include <dlfcn.h>

#include <type_traits>

namespace kivo::library {

// Looks the function `name` of a library opened with dlopen up into `slot`, typed as the slot
// is; false when the library has no such function.
template <class Function>
bool take_symbol(void* library, Function& slot, const char* name) {
  void* found = ::dlsym(library, name);
  slot = reinterpret_cast<std::remove_reference_t<Function>>(found);
  return found != nullptr;
}

}  // namespace kivo::library
