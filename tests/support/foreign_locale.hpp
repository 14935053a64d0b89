#pragma once
// A German locale for a test to run in, built into a scratch folder with localedef: the window's
// toolkit sets the process's locale from the user's environment, where numbers read "2,5" and
// months have German names. Tests that read machine-written text check it under this locale.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kivo::test {

class GermanLocale {
 public:
  GermanLocale() {
    dir_ = std::filesystem::temp_directory_path() / ("kivo-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto target = (dir_ / "de_DE.UTF-8").string();
    auto cmd = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    if (!std::filesystem::exists(target) && std::system(cmd.c_str()) != 0 && !std::filesystem::exists(target)) return;
    ::setenv("LOCPATH", dir_.string().c_str(), 1);
    ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~GermanLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Whether the locale is in force (localedef and the locale sources are there).
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace kivo::test
