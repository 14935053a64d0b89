#pragma once
// Small helpers for the file-service tests: writing fixture files and running real tools.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kivo::testing {

inline void put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; answers its exit status and standard output.
struct Ran {
  int status = -1;
  std::string out;
};
inline Ran sh(const std::string& cmd) {
  Ran r;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// git with a fixed identity and no user or system configuration. The settings are exported,
// so every git of a chain ("add -A && git commit ...") has them, not only the first.
inline Ran git(const std::filesystem::path& repo, const std::string& args) {
  return sh("cd " + q(repo) +
            " && export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t "
            "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t && git " +
            args + " 2>&1");
}

}  // namespace kivo::testing
