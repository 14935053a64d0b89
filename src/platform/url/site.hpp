#pragma once
// Registrable sites: a public suffix plus one label, from a small table of suffixes
// compiled into the program (country second levels, a few multi-label suffixes, hosting
// platforms whose every customer is a site of its own).
#include <string>
#include <string_view>
#include <vector>

namespace kivo::url {

struct Suffixes {
  std::vector<std::string> cc_public_sld;
  std::vector<std::string> icann;
  std::vector<std::string> wildcards;
  std::vector<std::string> hosting;
};

// The shared table, read on first use.
const Suffixes& suffixes();

// The registrable site of a host name (lower case, outer dots removed); an address or a
// host of fewer than three labels is its own site.
std::string site_of(std::string_view host);

}  // namespace kivo::url
