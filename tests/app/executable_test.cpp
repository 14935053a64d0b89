// What the built program asks of the dynamic loader: the libraries it names and the symbols it
// exports, read from its ELF tables.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Tables {
  std::vector<std::string> needed;    // the libraries loaded with the program
  std::vector<std::string> exported;  // symbols the program defines for others to find
};

// Bytes [at, at + n) of the file, empty when it is shorter. A build with full debug information
// is hundreds of megabytes: only the tables are read.
std::string read_range(std::ifstream& in, std::uint64_t at, std::uint64_t n) {
  std::string out(n, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(out.data(), static_cast<std::streamsize>(n));
  return in ? out : std::string();
}

Tables read_tables(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Tables t;
  std::string head = read_range(in, 0, sizeof(Elf64_Ehdr));
  if (head.empty() || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return t;
  Elf64_Ehdr eh;
  std::memcpy(&eh, head.data(), sizeof eh);
  std::string table = read_range(in, eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr));
  if (table.empty()) return t;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), table.data(), table.size());
  auto names = [&](const Elf64_Shdr& strtab) { return read_range(in, strtab.sh_offset, strtab.sh_size); };
  auto name_at = [](const std::string& strings, std::uint64_t at) {
    return at < strings.size() ? std::string(strings.c_str() + at) : std::string();
  };
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM && s.sh_type != SHT_DYNAMIC) continue;
    std::string strings = names(sections.at(s.sh_link));
    std::string body = read_range(in, s.sh_offset, s.sh_size);
    if (s.sh_type == SHT_DYNSYM) {
      for (std::size_t k = 0; k < body.size() / sizeof(Elf64_Sym); ++k) {
        Elf64_Sym sym;
        std::memcpy(&sym, body.data() + k * sizeof sym, sizeof sym);
        if (sym.st_shndx != SHN_UNDEF && sym.st_name != 0) t.exported.push_back(name_at(strings, sym.st_name));
      }
    } else {
      for (std::size_t k = 0; k < body.size() / sizeof(Elf64_Dyn); ++k) {
        Elf64_Dyn dyn;
        std::memcpy(&dyn, body.data() + k * sizeof dyn, sizeof dyn);
        if (dyn.d_tag == DT_NULL) break;
        if (dyn.d_tag == DT_NEEDED) t.needed.push_back(name_at(strings, dyn.d_un.d_val));
      }
    }
  }
  return t;
}

bool any_starts_with(const std::vector<std::string>& names, const std::string& prefix) {
  for (const auto& n : names)
    if (n.starts_with(prefix)) return true;
  return false;
}

TEST(Executable, ExportsOnlyWhatTheLibrariesTakeFromIt) {
  Tables t = read_tables(KIVO_DESKTOP_BIN);
  ASSERT_FALSE(t.needed.empty()) << "no dynamic tables read from " << KIVO_DESKTOP_BIN;
  // The C++ library allocates through the program's own operator new and delete.
  EXPECT_TRUE(any_starts_with(t.exported, "_Znwm"));
  EXPECT_TRUE(any_starts_with(t.exported, "_ZdlPv"));
  // The program's own code is no one else's to look up: exported, its names and symbols fill
  // tables the loader reads at every start.
  std::vector<std::string> own;
  for (const auto& n : t.exported)
    if (n.starts_with("_ZN4kivo")) own.push_back(n);
  EXPECT_TRUE(own.empty()) << own.size() << " of the program's own symbols exported, e.g. " << (own.empty() ? "" : own.front());
}

// Libraries that bind many of their own symbols through the loader's global scope are named
// before every other one, so that those look-ups end at the start of the scope.
TEST(Executable, NamesTheSelfBindingLibrariesFirst) {
  Tables t = read_tables(KIVO_DESKTOP_BIN);
  ASSERT_FALSE(t.needed.empty()) << "no dynamic tables read from " << KIVO_DESKTOP_BIN;
  auto early = [](const std::string& n) {
    return n.starts_with("libflite_cmu_time_awb.so") || n.starts_with("libepoxy.so") || n.starts_with("libyuv.so");
  };
  std::size_t prefix = 0;
  while (prefix < t.needed.size() && early(t.needed[prefix])) ++prefix;
  for (std::size_t k = prefix; k < t.needed.size(); ++k)
    EXPECT_FALSE(early(t.needed[k])) << t.needed[k] << " named after " << t.needed[prefix];
  // The web engine's GL dispatch library is there wherever the engine is.
  EXPECT_TRUE(any_starts_with({t.needed.begin(), t.needed.begin() + static_cast<std::ptrdiff_t>(prefix)}, "libepoxy.so"));
}

TEST(Executable, LoadsTheHttpAndZipLibrariesOnlyWhenFirstUsed) {
  Tables t = read_tables(KIVO_DESKTOP_BIN);
  ASSERT_FALSE(t.needed.empty()) << "no dynamic tables read from " << KIVO_DESKTOP_BIN;
  EXPECT_TRUE(any_starts_with(t.needed, "libwebkit2gtk-4.1.so"));
  EXPECT_FALSE(any_starts_with(t.needed, "libcurl.so"));
  EXPECT_FALSE(any_starts_with(t.needed, "libzip.so"));
}

}  // namespace
