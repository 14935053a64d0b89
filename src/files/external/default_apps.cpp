/*
 * Serves a fixed table of file kinds and builds from it the status that the settings receive as
 * JSON. status() copies each row into a fresh answer marked unsupported, to_json() writes that
 * answer out, and category() finds a row by its id.
 */
#include "files/external/default_apps.hpp"

namespace kivo::default_apps {

nlohmann::ordered_json CategoryStatus::to_json() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["label"] = label;
  o["examples"] = examples;
  // An unknown program is written as null, so the key is present in either case.
  o["current"] = current ? nlohmann::ordered_json(*current) : nlohmann::ordered_json(nullptr);
  o["isKivo"] = is_kivo;
  return o;
}

nlohmann::ordered_json DefaultApps::to_json() const {
  nlohmann::ordered_json o;
  o["supported"] = supported;
  o["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
  // Made an array up front, so that an empty list is written as [] and not as null.
  o["categories"] = nlohmann::ordered_json::array();
  for (const auto& c : categories) o["categories"].push_back(c.to_json());
  return o;
}

// Built on the first call and kept until the process ends, so references to it and the row
// pointers from category() stay valid.
const std::vector<Category>& table() {
  static const std::vector<Category> rows = {
      {"markdown", "Markdown", ".md, .markdown", {"text/markdown", "text/x-markdown"}},
      {"text",
       "Plain text and code",
       ".txt, shell, Python, JavaScript, Swift, C\u2026",
       {"text/plain", "application/x-shellscript", "text/x-python", "text/javascript", "text/x-swift", "text/x-csrc",
        "text/x-c++src"}},
      {"data", "JSON, YAML, TOML", ".json, .yaml, .toml", {"application/json", "application/yaml", "application/toml"}},
      {"tables", "CSV and TSV", ".csv, .tsv", {"text/csv", "text/tab-separated-values"}},
      {"logs", "Logs", ".log", {"text/x-log"}},
      {"models",
       "3D models and drawings",
       ".stl, .obj, .ply, .gltf, .glb, .3mf, .dxf",
       {"model/stl", "model/obj", "application/ply", "model/gltf+json", "model/gltf-binary", "model/3mf",
        "image/vnd.dxf"}},
  };
  return rows;
}

DefaultApps status() {
  DefaultApps out;
  out.supported = false;
  out.reason =
      "Choose kivo in your system's \u201cOpen with\u201d settings; making it the default from kivo is not available "
      "on Linux in this version of kivo.";
  for (const auto& c : table()) out.categories.push_back({c.id, c.label, c.examples, std::nullopt, false});
  return out;
}

const Category* category(std::string_view id) {
  // Comparing with a string_view compares the characters, not the pointers.
  for (const auto& c : table())
    if (id == c.id) return &c;
  return nullptr;
}

}  // namespace kivo::default_apps
