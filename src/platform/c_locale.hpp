#pragma once
// Reading numbers and dates written for machines (HTTP headers, data files) the same way whatever
// language the user runs the desktop in: GTK sets the process's locale from the environment at
// start-up, and strtod, strptime and std::stod follow it (a German locale reads "2.5" as 2, and
// wants German month names).

#include <clocale>
#include <locale.h>

namespace kivo::platform {

// While alive, this thread reads and writes in the "C" locale; the thread's own locale comes back
// when it goes.
class CLocaleScope {
 public:
  CLocaleScope() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c) previous_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace kivo::platform
