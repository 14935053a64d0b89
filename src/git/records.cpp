/*
 * Turns the git records into ordered JSON objects, one `to_json` overload per record type. Each
 * overload starts from an empty object and assigns its keys one after another; ordered_json keeps
 * insertion order, so the order of the statements is the order of the keys in the output. Optional
 * members go through `opt`, and lists of records go through the vector template in the header,
 * which calls back into these overloads.
 */
#include "git/records.hpp"

namespace kivo::git {
namespace {

// Both arms must be built as OJson for the conditional to have one type. Only an absent value
// becomes null: a present empty string stays "" and a present 0 stays 0.
template <typename T>
OJson opt(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

}  // namespace

// `raw_path` is deliberately not among the keys written.
OJson to_json(const StatusFile& f) {
  OJson j = OJson::object();
  j["path"] = f.path;
  j["origPath"] = opt(f.orig_path);
  j["x"] = f.x;
  j["y"] = f.y;
  j["kind"] = f.kind;
  j["submodule"] = f.submodule;
  return j;
}

OJson to_json(const GitStatus& s) {
  OJson j = OJson::object();
  j["branch"] = opt(s.branch);
  j["detached"] = s.detached;
  j["oid"] = opt(s.oid);
  j["upstream"] = opt(s.upstream);
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["stashes"] = s.stashes;
  j["state"] = opt(s.state);
  j["files"] = to_json(s.files);
  return j;
}

OJson to_json(const Commit& c) {
  OJson j = OJson::object();
  j["sha"] = c.sha;
  j["shortSha"] = c.short_sha;
  // A vector of strings converts directly to a JSON array, so a commit without parents gives []
  // and not null.
  j["parents"] = c.parents;
  j["author"] = c.author;
  j["email"] = c.email;
  j["date"] = c.date;
  j["committer"] = c.committer;
  j["commitDate"] = c.commit_date;
  j["refs"] = c.refs;
  j["subject"] = c.subject;
  return j;
}

OJson to_json(const FileChange& f) {
  OJson j = OJson::object();
  j["path"] = f.path;
  j["origPath"] = opt(f.orig_path);
  j["status"] = f.status;
  j["additions"] = opt(f.additions);
  j["deletions"] = opt(f.deletions);
  j["binary"] = f.binary;
  return j;
}

OJson to_json(const CommitDetail& d) {
  OJson j = OJson::object();
  // The library's own conversion hook takes two arguments and does not pick up these one-argument
  // overloads, so nested records need the explicit call.
  j["commit"] = to_json(d.commit);
  j["body"] = d.body;
  j["files"] = to_json(d.files);
  return j;
}

OJson to_json(const DiffResult& d) {
  OJson j = OJson::object();
  j["text"] = d.text;
  j["truncated"] = d.truncated;
  return j;
}

OJson to_json(const Branch& b) {
  OJson j = OJson::object();
  j["name"] = b.name;
  j["fullName"] = b.full_name;
  j["remote"] = opt(b.remote);
  j["isRemote"] = b.is_remote;
  j["current"] = b.current;
  j["sha"] = b.sha;
  j["upstream"] = opt(b.upstream);
  j["ahead"] = b.ahead;
  j["behind"] = b.behind;
  j["gone"] = b.gone;
  j["date"] = b.date;
  j["subject"] = b.subject;
  return j;
}

OJson to_json(const Remote& r) {
  OJson j = OJson::object();
  j["name"] = r.name;
  j["fetchUrl"] = r.fetch_url;
  j["pushUrl"] = r.push_url;
  return j;
}

OJson to_json(const Stash& s) {
  OJson j = OJson::object();
  j["index"] = s.index;
  j["name"] = s.name;
  j["sha"] = s.sha;
  j["date"] = s.date;
  j["message"] = s.message;
  j["branch"] = opt(s.branch);
  return j;
}

OJson to_json(const Tag& t) {
  OJson j = OJson::object();
  j["name"] = t.name;
  j["sha"] = t.sha;
  j["annotated"] = t.annotated;
  j["date"] = t.date;
  j["message"] = t.message;
  return j;
}

OJson to_json(const RepoInfo& r) {
  OJson j = OJson::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["parent"] = opt(r.parent);
  j["kind"] = r.kind;
  j["depth"] = r.depth;
  j["branch"] = opt(r.branch);
  j["detached"] = r.detached;
  j["upstream"] = opt(r.upstream);
  j["ahead"] = r.ahead;
  j["behind"] = r.behind;
  j["changed"] = r.changed;
  j["staged"] = r.staged;
  j["hasConflicts"] = r.has_conflicts;
  j["error"] = opt(r.error);
  return j;
}

}  // namespace kivo::git
