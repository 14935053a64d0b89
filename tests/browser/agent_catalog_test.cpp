// The catalogue of browser agent actions: its wire form against the copy the interface
// ships, the shape rules every record keeps, and its agreement with the decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "browser/agent/action.hpp"
#include "browser/agent/catalog.hpp"

namespace kivo::browser::agent {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The interface builds the browser actions' argument schemas from this copy; it must be the
// catalogue byte for byte (one line, keys in ascending order, UTF-8 as it is).
TEST(AgentCatalog, EqualsTheInterfaceCopyByteForByte) {
  auto golden = read_file(std::string(KIVO_SOURCE_DIR) + "/ui/src/agents/browser-schema.json");
  ASSERT_FALSE(golden.empty());
  if (golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(schema().dump(), golden);
}

TEST(AgentCatalog, RecordShapes) {
  auto catalog = schema();
  ASSERT_TRUE(catalog.is_array());
  ASSERT_EQ(catalog.size(), 75u);
  int with_required = 0, with_tab_property = 0, properties = 0;
  std::set<std::string> without_arguments;
  const std::string tab_description =
      "Tab id, or a pop-up id from `tabs` (default: the tab you used last, else the user's focused tab)";
  for (const auto& record : catalog) {
    SCOPED_TRACE(record.dump().substr(0, 60));
    EXPECT_EQ(record.size(), 3u);
    EXPECT_TRUE(record["description"].is_string());
    const auto& input = record["inputSchema"];
    EXPECT_EQ(input.size(), 3u);
    EXPECT_EQ(input["type"], "object");
    ASSERT_TRUE(input["required"].is_array());
    EXPECT_LE(input["required"].size(), 1u);
    with_required += input["required"].empty() ? 0 : 1;
    if (input["properties"].empty()) without_arguments.insert(record["action"]);
    properties += static_cast<int>(input["properties"].size());
    for (const auto& [name, prop] : input["properties"].items()) {
      // An enum has no type; only `submit` has a type list.
      if (prop.contains("enum")) EXPECT_FALSE(prop.contains("type")) << name;
      if (prop.contains("type") && prop["type"].is_array()) EXPECT_EQ(name, "submit");
      if (prop.value("type", Json()) == "array") EXPECT_TRUE(prop.contains("items")) << name;
      for (const auto& [keyword, v] : prop.items()) {
        static const std::set<std::string> allowed = {"type", "description", "enum", "items", "properties", "required"};
        EXPECT_TRUE(allowed.contains(keyword)) << name << "." << keyword;
      }
    }
    if (auto tab = input["properties"].find("tab"); tab != input["properties"].end()) {
      bool plain = record["action"] == "blocking" || record["action"] == "blockingSite";
      Json expected = plain ? Json{{"type", "string"}} : Json{{"type", "string"}, {"description", tab_description}};
      EXPECT_EQ(*tab, expected);
      with_tab_property += plain ? 0 : 1;
    }
  }
  EXPECT_EQ(with_required, 27);
  EXPECT_EQ(with_tab_property, 53);
  EXPECT_EQ(without_arguments,
            (std::set<std::string>{"tabs", "memory", "profiles", "downloads", "downloadsClear", "recentLinks"}));
  EXPECT_EQ(properties, 305);
  // The key order on the wire, whatever order the builder inserted them in.
  EXPECT_TRUE(catalog[0].dump().starts_with(R"({"action":"tabs","description":)"));
  EXPECT_TRUE(catalog[15]["inputSchema"].dump().starts_with(R"({"properties":{"at":)"));
  EXPECT_EQ(catalog[17]["inputSchema"]["properties"]["submit"].dump(), R"({"type":["boolean","string"]})");
}

TEST(AgentCatalog, OrderDiffersFromTheActionNumbers) {
  auto catalog = schema();
  std::set<std::size_t> seen;
  int moved = 0;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    auto index = Action::index_of(catalog[i]["action"].get<std::string>());
    ASSERT_TRUE(index) << catalog[i]["action"];
    seen.insert(*index);
    moved += *index != i ? 1 : 0;
  }
  EXPECT_EQ(seen.size(), Action::kCount);
  EXPECT_EQ(catalog[38]["action"], "storageState");
  EXPECT_EQ(catalog[39]["action"], "route");
  EXPECT_EQ(catalog[61]["action"], "blocking");
  EXPECT_GT(moved, 0);
}

// What the catalogue tells an agent it must give is what the decoder refuses without.
TEST(AgentCatalog, RequiredMatchesTheDecoder) {
  for (const auto& record : schema()) {
    auto name = record["action"].get<std::string>();
    auto index = Action::index_of(name);
    ASSERT_TRUE(index) << name;
    Json decoder_required = Json::array();
    for (const auto& key : decoded_keys(*index))
      if (key.required) decoder_required.push_back(key.key);
    EXPECT_EQ(record["inputSchema"]["required"], decoder_required) << name;
    // Every required argument is also described among the record's properties.
    for (const auto& key : decoder_required) EXPECT_TRUE(record["inputSchema"]["properties"].contains(key)) << name;
  }
}

TEST(AgentCatalog, CallsAreIndependent) {
  auto a = schema(), b = schema();
  EXPECT_EQ(a, b);
  a[0]["description"] = "changed";
  EXPECT_NE(a, b);
  EXPECT_EQ(b, schema());
}

TEST(AgentCatalog, TargetPropertiesMerge) {
  Json tab{{"type", "string"}};
  auto merged = target_properties(tab, Json{{"ref", {{"type", "integer"}}}, {"extra", {{"type", "boolean"}}}});
  EXPECT_EQ(merged["ref"], (Json{{"type", "integer"}}));
  EXPECT_EQ(merged["tab"], tab);
  EXPECT_TRUE(merged.contains("extra"));
  EXPECT_EQ(target_properties(tab, Json("not an object")).size(), 4u);
  EXPECT_EQ(action_record("x", "d", Json::object(), {}).dump(),
            R"({"action":"x","description":"d","inputSchema":{"properties":{},"required":[],"type":"object"}})");
}

// The descriptions tell an agent what this platform does: no trusted native input is claimed
// for what runs as simulation in the page, and no other platform's behaviour is promised.
TEST(AgentCatalog, DescriptionsSpeakOfThisPlatform) {
  for (const auto& record : schema()) {
    auto text = record["description"].get<std::string>();
    SCOPED_TRACE(record["action"].get<std::string>());
    EXPECT_EQ(text.find("macOS"), std::string::npos);
    EXPECT_EQ(text.find("rusted "), std::string::npos);  // Trusted / trusted input
    EXPECT_EQ(text.find("Safari's"), std::string::npos);
    // What every call refuses here says so before the agent tries it.
    auto action = record["action"].get<std::string>();
    if (action == "audit" || action == "screenshot")
      EXPECT_NE(text.find("not available on Linux in this version of kivo"), std::string::npos);
    // Frames other than the page's own and the isolated world are refused here: the actions
    // that name them say so instead of promising them.
    EXPECT_EQ(text.find("cross-origin too"), std::string::npos);
    EXPECT_EQ(text.find("runs it in kivo's own world"), std::string::npos);
    if (action == "eval" || action == "drag" || action == "upload" || action == "drop")
      EXPECT_NE(text.find("are not available on Linux in this version of kivo"), std::string::npos);
  }
}

}  // namespace
}  // namespace kivo::browser::agent
