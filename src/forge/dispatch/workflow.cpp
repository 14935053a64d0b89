// The workflow operations of the dispatch object, each one choice over the account's client.
#include "forge/dispatch/workflow.hpp"

#include "forge/dispatch/provider.hpp"

namespace kivo::forge::dispatch {

namespace {

// Shares the "not-supported:" prefix with not_yet, but names no kind of host.
ForgeError unsupported() { return ForgeError::bad("not-supported: This code host does not support that here"); }

}  // namespace

// The change word is checked here, before the provider is involved, so a misspelt or differently
// cased word such as "Close" is refused without a request.
FResult<state_hosts::Write> set_state(const Forge& f, const model::PrKey& key, const std::optional<std::string>& node,
                                      std::string_view change) {
  if (change != "ready" && change != "draft" && change != "close" && change != "reopen") return fail_with(unsupported());
  return op::set_state(f, key, node, change);
}

FResult<std::vector<model::TimelineEvent>> timeline(const Forge& f, const model::PrKey& key) {
  return op::timeline(f, key);
}

FResult<std::vector<model::PrCommit>> commits(const Forge& f, const model::PrKey& key) {
  return op::commits(f, key);
}

FResult<std::pair<std::string, bool>> commit_diff_api(const Forge& f, const model::PrKey& key, std::string_view sha) {
  return op::commit_diff(f, key, sha);
}

// Reads leniently: a missing key, or a top-level value of the wrong type, leaves its field empty,
// false or at its default. A document that is not an object therefore gives a MergeInfo with
// nothing filled in.
model::MergeInfo merge_info_of(const nlohmann::ordered_json& j) {
  model::MergeInfo m;
  // The contains test must come first, because operator[] on a const JSON object needs the key to
  // exist.
  auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  // Absence reads as false, so a missing "viewerCanMerge" means the viewer cannot merge.
  auto flag = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
  // Entries that are not strings are skipped and the rest keep their order: ["merge", 3, "squash"]
  // gives "merge" and "squash".
  auto texts = [&](const char* k) {
    std::vector<std::string> out;
    if (j.contains(k) && j[k].is_array())
      for (const auto& x : j[k])
        if (x.is_string()) out.push_back(x.get<std::string>());
    return out;
  };
  // An entry that lacks "code" or "message" is still kept, with an empty string in that place.
  auto reasons = [&](const char* k) {
    std::vector<model::MergeReason> out;
    if (j.contains(k) && j[k].is_array())
      for (const auto& x : j[k])
        if (x.is_object()) out.push_back({x.value("code", ""), x.value("message", "")});
    return out;
  };
  m.state = text("state");
  m.reasons = reasons("reasons");
  m.warnings = reasons("warnings");
  m.methods = texts("methods");
  // Assigned only when a string is there, so default_method otherwise keeps its initial value;
  // auto_merge_reason below is handled the same way.
  if (j.contains("defaultMethod") && j["defaultMethod"].is_string()) m.default_method = j["defaultMethod"].get<std::string>();
  m.head_sha = text("headSha");
  m.base_ref = text("baseRef");
  m.head_ref = text("headRef");
  m.viewer_can_merge = flag("viewerCanMerge");
  if (j.contains("defaults") && j["defaults"].is_object())
    for (const auto& [name, d] : j["defaults"].items()) {
      // The method gets an entry even when its value has no usable text: {"squash": null} still
      // creates defaults["squash"], with title and message left as they start.
      model::MergeDefaults md;
      if (d.contains("title") && d["title"].is_string()) md.title = d["title"].get<std::string>();
      if (d.contains("message") && d["message"].is_string()) md.message = d["message"].get<std::string>();
      m.defaults[name] = std::move(md);
    }
  m.merge_ongoing = flag("mergeOngoing");
  m.can_auto_merge = flag("canAutoMerge");
  m.auto_merge_methods = texts("autoMergeMethods");
  if (j.contains("autoMergeReason") && j["autoMergeReason"].is_string())
    m.auto_merge_reason = j["autoMergeReason"].get<std::string>();
  return m;
}

FResult<model::ChecksResult> checks(const Forge& f, const model::PrKey& key) {
  return op::checks(f, key);
}

FResult<model::MergeInfo> merge_info(const Forge& f, const model::PrKey& key) {
  return op::merge_info(f, key);
}

// Unlike set_state, nothing is checked here: the method and head reach op::merge exactly as the
// caller gave them.
FResult<ci::MergeSend> merge(const Forge& f, const model::PrKey& key, std::string_view method, std::string_view head,
                             const std::optional<std::string>& title, const std::optional<std::string>& message) {
  return op::merge(f, key, method, head, title, message);
}

}  // namespace kivo::forge::dispatch
