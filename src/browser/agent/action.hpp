#pragma once
// The typed form of a browser action that a coding agent asks for. An agent's request reaches
// the back end as one JSON object, the action object: "action" holds the name and the
// arguments stand beside it. `Action::deserialize` turns that object into one of 75 variants,
// each with named and typed fields, or refuses it with the message the agent gets back
// (the dispatcher prefixes "bad action: "). The five questions the dispatcher asks before
// running an action (which tab, find-bar search, pop-up, page script, driving) are answered
// from the variant and its arguments alone.
//
// Decoding checks presence, JSON types and integer widths only: allowed values, ranges and
// defaults are the running action's business, so an optional field keeps "none" apart from
// every real value. Keys are matched byte for byte; keys that name no field are ignored
// (the page side still sees them through the raw arguments). Everything here is pure and
// may run on any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/model/session.hpp"
#include "platform/expected.hpp"

namespace kivo::browser::agent {

using Json = nlohmann::json;
using model::SessionSpec;

// Where a closed tab stood, as the interface records it with `close`.
struct Closing {
  bool pinned = false;
  std::optional<std::string> view;
  std::optional<std::uint32_t> index;
  std::optional<std::string> group;
  std::optional<std::string> closed_by;
  bool operator==(const Closing&) const = default;
};

// A rectangle in CSS pixels: top-left corner and size.
struct Box4 {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box4&) const = default;
};

struct Action {
  // One struct per action name, in declaration order; the variant's index is the action's
  // number. Fields are the action's arguments in declaration order (snake_case of the
  // camelCase key; `double` and `default` are `double_click` and `make_default`).
  struct Tabs {};
  struct Memory {};
  struct Profiles {};
  struct Open {
    std::string url;
    std::optional<SessionSpec> session;
    std::optional<std::string> profile;
  };
  struct Close {
    std::optional<std::string> tab;
    std::optional<Closing> place;
  };
  struct Select {
    std::optional<std::string> tab;
  };
  struct Navigate {
    std::optional<std::string> tab;
    std::string url;
  };
  struct Back {
    std::optional<std::string> tab;
  };
  struct Forward {
    std::optional<std::string> tab;
  };
  struct Reload {
    std::optional<std::string> tab;
    std::optional<bool> hard;
  };
  struct Stop {
    std::optional<std::string> tab;
  };
  struct Find {
    std::optional<std::string> tab;
    std::optional<std::string> query;
    std::optional<bool> backwards;
    std::optional<std::string> role;
  };
  struct FindInPage {
    std::optional<std::string> tab;
    std::string query;
    std::optional<bool> backwards;
  };
  struct Viewport {
    std::optional<std::string> tab;
    std::optional<double> zoom_percent;
  };
  struct Snapshot {
    std::optional<std::string> tab;
    std::optional<std::uint32_t> max_chars;
    std::optional<bool> diff;
    std::optional<bool> frames;
  };
  struct Click {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::optional<std::string> role;
    std::optional<std::string> name;
    std::optional<bool> double_click;
    std::optional<std::string> button;
    std::optional<std::uint8_t> click_count;
    std::optional<std::vector<std::string>> modifiers;
    std::optional<bool> force;
    std::optional<std::string> input;
    std::optional<Json> at;
  };
  struct Hover {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::optional<std::string> role;
    std::optional<std::string> name;
  };
  struct Type {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::string value;
    std::optional<bool> clear;
    std::optional<Json> submit;
    std::optional<std::string> mode;
    std::optional<std::uint64_t> delay_ms;
    std::optional<bool> force;
  };
  struct Press {
    std::optional<std::string> tab;
    std::optional<std::string> key;
    std::optional<std::vector<std::string>> keys;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::uint32_t> repeat;
    std::optional<std::string> input;
  };
  struct SelectOption {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::vector<std::string> values;
    std::optional<std::string> input;
  };
  struct Fill {
    std::optional<std::string> tab;
    std::vector<Json> fields;
  };
  struct Check {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    bool checked;
    std::optional<std::string> input;
  };
  struct Scroll {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::string> container;
    std::optional<Json> until;
    std::optional<double> dx;
    std::optional<double> dy;
    std::optional<std::string> input;
  };
  struct Drag {
    std::optional<std::string> tab;
    Json from;
    std::optional<Json> to;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::uint64_t> steps;
    std::optional<std::string> input;
  };
  struct Upload {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::vector<std::string> files;
    std::optional<std::string> input;
  };
  struct Drop {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> data;
    std::optional<std::string> html;
  };
  struct Wait {
    std::optional<std::string> tab;
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::optional<std::string> gone;
    std::optional<std::string> url;
    std::optional<std::uint64_t> network_idle;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<Json> target;
    std::optional<std::string> state;
    std::optional<std::uint64_t> stable;
    std::optional<std::string> request;
    std::optional<bool> popup;
    std::optional<bool> dialog;
    std::optional<bool> download;
    std::optional<bool> frames;
  };
  struct Eval {
    std::optional<std::string> tab;
    std::string expression;
    std::optional<std::string> frame;
    std::optional<std::string> world;
  };
  struct Inspect {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::string> text;
    std::optional<std::string> role;
    std::optional<std::string> name;
  };
  struct Read {
    std::optional<std::string> tab;
  };
  struct State {
    std::optional<std::string> tab;
  };
  struct Frames {
    std::optional<std::string> tab;
  };
  struct Handoff {
    std::optional<std::string> tab;
    std::string message;
    std::optional<std::uint64_t> timeout_ms;
  };
  struct Screenshot {
    std::optional<std::string> tab;
    std::optional<double> width;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<Box4> region;
    std::optional<bool> full_page;
    std::optional<std::string> format;
    std::optional<bool> annotate;
  };
  struct Console {
    std::optional<std::string> tab;
    std::optional<bool> clear;
    std::optional<std::string> level;
    std::optional<std::string> pattern;
    std::optional<std::uint64_t> since;
    std::optional<std::uint64_t> limit;
    std::optional<bool> stack;
  };
  struct Perf {
    std::optional<std::string> tab;
    std::optional<bool> reload;
    std::optional<std::uint64_t> sample_ms;
  };
  struct Storage {
    std::optional<std::string> tab;
    std::optional<std::string> area;
    std::optional<std::string> key;
    std::optional<std::string> prefix;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> op;
    std::optional<std::string> value;
  };
  struct Cookies {
    std::optional<std::string> tab;
    std::optional<std::string> name;
    std::optional<std::string> op;
    std::optional<std::string> value;
    std::optional<std::string> path;
    std::optional<std::string> domain;
    std::optional<double> max_age;
    std::optional<std::string> same_site;
    std::optional<bool> secure;
    std::optional<bool> http_only;
  };
  struct StorageState {
    std::optional<std::string> tab;
    std::string op;
    std::optional<Json> state;
  };
  struct Har {
    std::optional<std::string> tab;
    std::optional<std::string> url;
    std::optional<std::string> kind;
    std::optional<std::uint64_t> limit;
  };
  struct Pdf {
    std::optional<std::string> tab;
    std::optional<bool> data;
    std::optional<bool> paginated;
    std::optional<std::string> paper;
    std::optional<bool> landscape;
    std::optional<double> margin;
  };
  struct Route {
    std::optional<std::string> tab;
    std::string url;
    std::optional<std::string> answer;
    std::optional<std::string> method;
    std::optional<std::uint16_t> status;
    std::optional<Json> headers;
    std::optional<std::string> body;
    std::optional<std::uint32_t> times;
  };
  struct Unroute {
    std::optional<std::string> tab;
    std::optional<std::uint32_t> id;
  };
  struct Accessibility {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::uint32_t> max_nodes;
    std::optional<bool> all;
  };
  struct Audit {
    std::optional<std::string> tab;
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::vector<std::string>> rules;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> impact;
    std::optional<std::uint32_t> limit;
    std::optional<bool> incomplete;
    std::optional<bool> frames;
  };
  struct Emulate {
    std::optional<std::string> tab;
    std::optional<std::string> color_scheme;
    std::optional<std::string> reduced_motion;
    std::optional<bool> offline;
    std::optional<std::string> media;
    std::optional<std::string> user_agent;
    std::optional<double> device_scale_factor;
    std::optional<bool> reset;
    std::optional<bool> reload;
  };
  struct SavePage {
    std::optional<std::string> tab;
    std::optional<std::string> format;
  };
  struct Source {
    std::optional<std::string> tab;
    std::optional<std::uint64_t> max_chars;
  };
  struct Network {
    std::optional<std::string> tab;
    std::optional<std::uint64_t> id;
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::optional<std::string> status;
    std::optional<std::string> kind;
    std::optional<std::uint64_t> since;
    std::optional<std::uint64_t> limit;
    std::optional<bool> clear;
  };
  struct Downloads {};
  struct DownloadKeep {
    std::string id;
  };
  struct DownloadCancel {
    std::string id;
  };
  struct DownloadResume {
    std::string id;
  };
  struct DownloadsClear {};
  struct DownloadWait {
    std::string id;
    std::optional<std::uint64_t> timeout_ms;
  };
  struct ClearData {
    SessionSpec session;
  };
  struct ProfileAdd {
    std::string name;
    std::optional<std::string> color;
  };
  struct ProfileUpdate {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<bool> make_default;
  };
  struct ProfileRemove {
    std::string id;
  };
  struct SitePermissions {
    SessionSpec session;
  };
  struct SitePermissionsReset {
    SessionSpec session;
    std::optional<std::string> origin;
  };
  struct Links {
    std::optional<std::string> tab;
  };
  struct OpenLink {
    std::string url;
    std::optional<std::string> target;
  };
  struct RecentLinks {};
  struct Release {
    std::optional<std::string> tab;
  };
  struct Sleep {
    std::optional<std::string> tab;
  };
  struct Wake {
    std::optional<std::string> tab;
  };
  struct KeepAwake {
    std::optional<std::string> tab;
    bool on;
  };
  struct Dialog {
    std::optional<std::string> tab;
    bool accept;
    std::optional<std::string> text;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::vector<std::string>> files;
    std::optional<bool> mute;
  };
  struct History {
    std::optional<std::string> profile;
    std::optional<std::string> query;
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;
    std::optional<std::uint64_t> limit;
  };
  struct HistoryDelete {
    std::optional<std::string> profile;
    std::optional<std::string> url;
    std::optional<std::vector<std::string>> urls;
    std::optional<std::string> site;
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;
    std::optional<bool> all;
  };
  struct Duplicate {
    std::optional<std::string> tab;
  };
  struct Mute {
    std::optional<std::string> tab;
    std::optional<bool> audio;
    std::optional<bool> camera;
    std::optional<bool> microphone;
  };
  struct Blocking {
    std::optional<std::string> tab;
  };
  struct BlockingSite {
    std::optional<std::string> site;
    std::optional<std::string> tab;
    bool on;
    std::optional<bool> reload;
  };

  using Variant = std::variant<
      Tabs,
      Memory,
      Profiles,
      Open,
      Close,
      Select,
      Navigate,
      Back,
      Forward,
      Reload,
      Stop,
      Find,
      FindInPage,
      Viewport,
      Snapshot,
      Click,
      Hover,
      Type,
      Press,
      SelectOption,
      Fill,
      Check,
      Scroll,
      Drag,
      Upload,
      Drop,
      Wait,
      Eval,
      Inspect,
      Read,
      State,
      Frames,
      Handoff,
      Screenshot,
      Console,
      Perf,
      Storage,
      Cookies,
      StorageState,
      Har,
      Pdf,
      Route,
      Unroute,
      Accessibility,
      Audit,
      Emulate,
      SavePage,
      Source,
      Network,
      Downloads,
      DownloadKeep,
      DownloadCancel,
      DownloadResume,
      DownloadsClear,
      DownloadWait,
      ClearData,
      ProfileAdd,
      ProfileUpdate,
      ProfileRemove,
      SitePermissions,
      SitePermissionsReset,
      Links,
      OpenLink,
      RecentLinks,
      Release,
      Sleep,
      Wake,
      KeepAwake,
      Dialog,
      History,
      HistoryDelete,
      Duplicate,
      Mute,
      Blocking,
      BlockingSite>;

  static constexpr std::size_t kCount = 75;

  Variant value;

  // Decodes an action object. The message of a refusal is the whole text the agent sees
  // after "bad action: ": no position, no prefix.
  static Result<Action> deserialize(Json value);

  // The action's number (its variant index) and name.
  std::size_t index() const { return value.index(); }
  std::string_view name() const { return name_of(value.index()); }
  static std::string_view name_of(std::size_t index);
  // The number of an action name, compared byte for byte.
  static std::optional<std::size_t> index_of(std::string_view name);

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  // The `tab` argument of the actions that work on one tab; none for the tab-less ones
  // (`blocking` and `blockingSite` included, which are answered without choosing a tab).
  std::optional<std::string_view> tab() const;
  // A search with the page's find bar (`findInPage`, or a `find` that asks for it).
  bool finds_in_page() const;
  // May run in a pop-up as well as in a tab.
  bool works_in_popup() const;
  // Runs the agent page script in the page (a page dialog would block it).
  bool runs_page_script() const;
  // Changes the page or the tab: refused while the user has taken the tab over.
  bool drives() const;
};

// The keys an action's decoder reads, in declaration order, with whether each is required.
// The catalogue is checked against this.
struct DecodedKey {
  std::string_view key;
  bool required;
};
std::vector<DecodedKey> decoded_keys(std::size_t index);

// The argument record of `browser_agent` and `webapps_agent`: the action object, passed on
// unchanged, the name of the agent that called it and the files the user agreed to.
struct AgentArgs {
  Json action;
  std::optional<std::string> by;
  // Files outside the open projects the user agreed to hand to the page in this call: the
  // interface sets them beside the action after asking, so no agent can name them itself.
  std::vector<std::string> agreed;
  // The person at the window acting through the interface (a row's "Show it", say), not an
  // agent: the action runs the same but leaves no agent mark on the tab.
  bool user = false;

  static Result<AgentArgs> read(const Json& value);
  // The acting name: `by`, or "Agent" when none was given.
  std::string actor() const { return by ? *by : std::string("Agent"); }
};

}  // namespace kivo::browser::agent
