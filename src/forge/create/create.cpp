/*
 * Prepares and sends the creation of a pull request from the branch checked out in an open
 * project. create_info reads remotes, branches, commits and templates with no request to the code
 * host and yields both the form's defaults and any problem that rules creation out. pr_create runs
 * it again at submit time and passes the result with the parsed request to create_flow, which
 * validates, posts, and looks for an existing pull request when the answer is lost or says one
 * exists. Reviewers and labels follow once the pull request has a key, and their failures become
 * warnings.
 */
#include "forge/create/create.hpp"

#include <array>
#include <glib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/accounts/host.hpp"
#include "forge/links.hpp"
#include "forge/meta/labels.hpp"
#include "forge/pr/context.hpp"
#include "forge/project/diagnostics.hpp"
#include "forge/project/status.hpp"
#include "forge/model/key.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"
#include "forge/workflow/people.hpp"
#include "git/checks.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/glib.hpp"

namespace kivo::forge::create {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using model::ForgeKind;

// Matches the -n50 of the log command in create_info; a change to one needs the other.
constexpr std::size_t kMaxCommits = 50;
// Measured in bytes, while the description's own limit of the same number is counted in
// characters.
constexpr std::uintmax_t kMaxTemplate = 65'536;

// Failure and empty output are folded into one "nothing", which suits the optional facts read
// here.
std::optional<std::string> read(const fs::path& dir, git::Args args) {
  auto out = git::read_str(dir, args);
  if (!out) return std::nullopt;
  auto t = git::trim(*out);
  if (t.empty()) return std::nullopt;
  return t;
}

// Changes ASCII letters alone and leaves the bytes of other characters untouched, so UTF-8 text
// stays intact.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool valid_utf8(std::string_view s) { return git::lossy(s) == s; }

// The entry is examined without following links, so a template that is a symbolic link is passed
// over even when its target is a regular file. Too large, unreadable or badly encoded files give
// nothing, and the search goes on.
std::optional<std::string> template_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || st.type() != fs::file_type::regular) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxTemplate) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  auto text = buf.str();
  // A file that could not be opened has its fail flag set and is caught here. An empty file passes
  // and gives an empty text.
  if (!in.good() && !in.eof()) return std::nullopt;
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

}  // namespace

// Reads the output of the log format in create_info: a subject, the byte 0x1f, a body, then the
// byte 0x1e. Control bytes are used because a body may hold newlines of its own. "A", 0x1f,
// "text", 0x1e gives one commit with subject "A" and body "text".
std::vector<CommitMsg> parse_log(std::string_view out) {
  std::vector<CommitMsg> commits;
  std::size_t at = 0;
  while (at <= out.size() && commits.size() < kMaxCommits) {
    auto end = out.find('\x1e', at);
    if (end == std::string_view::npos) end = out.size();
    auto record = out.substr(at, end - at);
    // Git puts a newline between records, so from the second one on a record begins with it.
    at = end + 1;
    while (!record.empty() && record.front() == '\n') record.remove_prefix(1);
    if (git::trim(record).empty()) continue;
    auto sep = record.find('\x1f');
    // Without the separator, subject and body cannot be told apart, so the record is dropped.
    if (sep == std::string_view::npos) continue;
    commits.push_back({git::trim(record.substr(0, sep)), git::trim(record.substr(sep + 1))});
  }
  return commits;
}

// The first usable file wins: fixed paths in the listed order, then the two folders. The path is
// returned relative to the repository, with "/" between its parts.
std::optional<std::pair<std::string, std::string>> find_template(const fs::path& repo) {
  for (const char* rel : {".github/pull_request_template.md", ".github/PULL_REQUEST_TEMPLATE.md", "pull_request_template.md",
                          "PULL_REQUEST_TEMPLATE.md", "docs/pull_request_template.md", "docs/PULL_REQUEST_TEMPLATE.md",
                          ".gitlab/merge_request_templates/Default.md", ".gitlab/merge_request_templates/default.md",
                          ".gitea/pull_request_template.md", ".gitea/PULL_REQUEST_TEMPLATE.md"})
    if (auto text = template_file(repo / rel)) return std::pair{std::string(rel), std::move(*text)};
  for (const char* folder : {".github/PULL_REQUEST_TEMPLATE", ".gitlab/merge_request_templates"}) {
    std::error_code ec;
    std::vector<std::string> names;
    // A missing folder sets the error code at once, so the loop does not run and the next folder
    // is tried.
    for (fs::directory_iterator it(repo / folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto name = git::lossy(it->path().filename().string());
      if (name.ends_with(".md")) names.push_back(name);
    }
    if (names.empty()) continue;
    // Directory order is unspecified; sorting makes the choice repeatable. Only the first name is
    // read, so if it is unusable the search moves on to the next folder.
    std::sort(names.begin(), names.end());
    auto rel = std::string(folder) + "/" + names.front();
    if (auto text = template_file(repo / rel)) return std::pair{rel, std::move(*text)};
  }
  return std::nullopt;
}

// Makes a title of the part after the last "/": "feature/add-login_form" becomes "Add login form".
// Repeated separators leave no empty words.
std::string title_of_branch(std::string_view branch) {
  auto last = branch.substr(branch.rfind('/') == std::string_view::npos ? 0 : branch.rfind('/') + 1);
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : last) {
    if (c == '_' || c == '-') {
      if (!cur.empty()) pieces.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pieces.push_back(std::move(cur));
  // A name such as "fix/" or "--" leaves no words; the branch name is then returned unchanged, and
  // an empty one stays empty. Past this point the text has a first character.
  if (pieces.empty()) return std::string(branch);
  std::string out;
  for (const auto& p : pieces) out += (out.empty() ? "" : " ") + p;
  // The first character upper-cased by full Unicode rules: one may become several (ß, ŉ).
  if (g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    // The byte length of the first character, not 1: for "é" it is 2, and exactly those bytes are
    // replaced.
    auto first = static_cast<gssize>(g_utf8_next_char(out.data()) - out.data());
    if (glib::Str up{g_utf8_strup(out.data(), first)}) out.replace(0, static_cast<std::size_t>(first), up.get());
  } else if (out[0] >= 'a' && out[0] <= 'z') {
    out[0] = char(out[0] - 'a' + 'A');
  }
  return out;
}

// Works out the facts in dependency order: links and upstream, the base side, the head side,
// whether they differ in project, then the bases, commits and texts. Missing facts stay empty
// instead of failing the call, and the main obstacle ends up in `problem`.
CreateInfo create_info(const fs::path& folder, const std::string& root, const std::string& repo,
                       const std::optional<std::string>& requested, const std::vector<model::ForgeAccount>& accounts) {
  CreateInfo info;
  info.repo = repo;
  auto remotes = try_remotes_of(folder).value_or(std::vector<std::pair<std::string, std::string>>{});
  auto links = links_for_repo(root, repo, remotes, accounts, &remote_url::ssh_g);
  auto facts = project::branch_info(folder);
  info.branch = facts.branch;
  // These two are set and reset together, so a test of up_remote is enough before up_branch is
  // read.
  std::optional<std::string> up_remote, up_branch;
  if (facts.upstream) {
    up_remote = facts.upstream->first;
    up_branch = facts.upstream->second;
  }
  auto searchable = project::search_links(links);
  // The first searchable link decides the project the pull request goes to.
  if (!searchable.empty()) info.base_link = searchable.front();
  std::vector<std::string> branches;
  std::string base_remote;
  if (info.base_link) {
    base_remote = info.base_link->remote;
    // Stripping three components turns "refs/remotes/origin/feature/x" into "feature/x". The
    // remote's HEAD entry is a pointer to another branch and is left out of the list.
    if (auto out = git::read_str(folder, {"for-each-ref", "--format=%(refname:lstrip=3)", "refs/remotes/" + base_remote + "/"})) {
      std::istringstream lines(*out);
      for (std::string line; std::getline(lines, line);) {
        auto t = git::trim(line);
        if (!t.empty() && t != "HEAD") branches.push_back(t);
      }
    }
    std::sort(branches.begin(), branches.end());
    // The remote's recorded HEAD names its default branch. A clone may lack it, in which case the
    // first usual name that exists among the branches is taken.
    auto head = read(folder, {"symbolic-ref", "--quiet", "--short", "refs/remotes/" + base_remote + "/HEAD"});
    if (head && head->starts_with(base_remote + "/")) {
      info.default_branch = head->substr(base_remote.size() + 1);
    } else {
      for (const char* name : {"main", "master", "develop", "trunk"})
        if (std::find(branches.begin(), branches.end(), name) != branches.end()) {
          info.default_branch = name;
          break;
        }
    }
  }
  // A feature branch that merely tracks the base branch is not pushed under its own name.
  if (up_remote && *up_remote == base_remote && info.branch && *info.branch != *up_branch &&
      ((info.default_branch && *up_branch == *info.default_branch) || (requested && *up_branch == *requested))) {
    // With "fix-1" tracking "origin/main", keeping the upstream would make "main" the head.
    // Dropping it reports "fix-1" as not pushed, and create_flow then asks for a push.
    up_remote.reset();
    up_branch.reset();
  }
  if (up_remote) {
    info.head_remote = up_remote;
    info.head_branch = up_branch;
    info.pushed = true;
  } else {
    // A branch without an upstream of its own is expected to go to "origin" if there is one, else
    // to the base's remote, under its local name.
    bool origin = std::any_of(remotes.begin(), remotes.end(), [](const auto& r) { return r.first == "origin"; });
    if (origin) info.head_remote = "origin";
    else if (!base_remote.empty()) info.head_remote = base_remote;
    info.head_branch = info.branch;
  }
  if (info.head_remote)
    for (const auto& l : links)
      if (l.remote == *info.head_remote) {
        info.head_project = l.project;
        break;
      }
  // Projects are compared without regard to ASCII case. If either side is unknown, the two count
  // as the same repository.
  info.cross_repo = info.head_project && info.base_link && lower(*info.head_project) != lower(info.base_link->project);
  // Within one repository the head cannot be its own base and is left out. Across forks a base of
  // the same name is a different branch and stays.
  for (const auto& b : branches)
    if (info.cross_repo || !info.head_branch || b != *info.head_branch) info.bases.push_back(b);
  // A requested base that is not in the list is replaced by the default without an error here;
  // create_flow checks the submitted name against the same list.
  if (requested && std::find(info.bases.begin(), info.bases.end(), *requested) != info.bases.end()) info.base = requested;
  else info.base = info.default_branch;
  if (info.pushed) {
    if (auto n = read(folder, {"rev-list", "--count", "@{u}..HEAD"})) {
      std::string_view d = *n;
      if (d.starts_with("+")) d.remove_prefix(1);
      std::uint64_t v = 0;
      // Ten digits are enough for a 32-bit count and cannot overflow the 64-bit sum, so the range
      // test below works on a true value. Text that fails either test leaves the count at its
      // initial value.
      bool ok = !d.empty() && d.size() <= 10;
      for (char c : d) ok = ok && c >= '0' && c <= '9', v = v * 10 + std::uint64_t(c - '0');
      if (ok && v <= 0xFFFFFFFFu) info.unpushed = static_cast<std::uint32_t>(v);
    }
  }
  // The range starts at the remote-tracking branch, so it reflects the last fetch. The closing
  // "--" keeps git from taking the range for a file path.
  if (!base_remote.empty() && info.base)
    if (auto out = git::read_str(folder, {"log", "-n50", "--no-merges", "--format=%s%x1f%b%x1e",
                                          base_remote + "/" + *info.base + "..HEAD", "--"}))
      info.commits = parse_log(*out);
  auto tpl = find_template(folder);
  // The log lists the newest commit first; walking it backwards puts the oldest at the top.
  // Commits "B", "A" become the lines "- A" and "- B".
  for (auto it = info.commits.rbegin(); it != info.commits.rend(); ++it)
    info.commit_summary += (info.commit_summary.empty() ? "" : "\n") + ("- " + it->subject);
  // One commit speaks for the whole change, so its subject is the title; with none or several the
  // branch name has to serve.
  if (info.commits.size() == 1) info.title = info.commits[0].subject;
  else info.title = title_of_branch(info.head_branch.value_or(""));
  if (tpl) info.template_path = tpl->first;
  // A template with nothing but blanks does not fill the body, though its path is still reported.
  // Without a template the body follows the same rule as the title, with the list of subjects for
  // several commits.
  if (tpl && !git::trim(tpl->second).empty()) info.body = tpl->second;
  else if (info.commits.size() == 1) info.body = info.commits[0].body;
  else info.body = info.commit_summary;
  // The first obstacle found is the one shown. create_flow stops on a problem, which is why it can
  // use base_link afterwards without testing it.
  if (!info.branch) info.problem = "Check out a branch first (HEAD is detached)";
  else if (!info.base_link) info.problem = "No remote links to a connected code-hosting account";
  else if (info.head_branch && info.base && *info.head_branch == *info.base && !info.cross_repo)
    info.problem = "This is the base branch \u2014 create a branch for your change first";
  else if (!info.base_link->kind || (*info.base_link->kind != ForgeKind::GitHub && *info.base_link->kind != ForgeKind::GitLab &&
                                     *info.base_link->kind != ForgeKind::Gitea))
    info.problem = "Creating pull requests here is available for GitHub, GitLab and Gitea; use the web page for this host";
  return info;
}

// Missing values are written as null, so the set of keys does not depend on what was found. The
// ordered JSON type keeps the keys in the order written here.
OJson to_json(const CreateInfo& i) {
  OJson o = OJson::object();
  o["repo"] = i.repo;
  o["branch"] = opt(i.branch);
  o["headRemote"] = opt(i.head_remote);
  o["headBranch"] = opt(i.head_branch);
  o["pushed"] = i.pushed;
  o["unpushed"] = i.unpushed;
  o["baseLink"] = i.base_link ? model::to_json(*i.base_link) : OJson(nullptr);
  o["headProject"] = opt(i.head_project);
  o["crossRepo"] = i.cross_repo;
  o["defaultBranch"] = opt(i.default_branch);
  o["bases"] = i.bases;
  o["base"] = opt(i.base);
  OJson commits = OJson::array();
  for (const auto& c : i.commits) commits.push_back(OJson{{"subject", c.subject}, {"body", c.body}});
  o["commits"] = std::move(commits);
  o["title"] = i.title;
  o["body"] = i.body;
  o["commitSummary"] = i.commit_summary;
  o["templatePath"] = opt(i.template_path);
  o["problem"] = opt(i.problem);
  return o;
}

// Runs before any request is sent. Title and labels are tested in trimmed form, so blanks at
// either end neither count towards the title's length nor save an empty label.
FResult<void> validate(const CreateReq& req) {
  auto title = git::trim(req.title);
  auto chars = [](std::string_view s) {
    std::size_t n = 0;
    // Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: "é"
    // takes two bytes and counts as one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  if (title.empty() || chars(title) > 256 || title.find('\n') != std::string::npos)
    return fail_with(ForgeError::bad("The title must be one line of 1\u2013256 characters"));
  if (chars(req.body) > 65'536) return fail_with(ForgeError::bad("The description is too long"));
  if (req.reviewers.size() > 30) return fail_with(ForgeError::bad("invalid reviewer"));
  for (const auto& r : req.reviewers)
    if (!state::valid_login(r)) return fail_with(ForgeError::bad("invalid reviewer"));
  if (req.labels.size() > 50) return fail_with(ForgeError::bad("invalid label"));
  for (const auto& l : req.labels) {
    auto t = git::trim(l);
    bool ok = !t.empty();
    for (std::size_t k = 0; k < t.size(); ++k) {
      auto c = static_cast<unsigned char>(t[k]);
      if (c < 0x20 || c == 0x7f) ok = false;
      // The control characters U+0080 to U+009F are two bytes in UTF-8, 0xC2 and then 0x80 to
      // 0x9F, so the test has to look one byte ahead.
      if (c == 0xC2 && k + 1 < t.size() && static_cast<unsigned char>(t[k + 1]) >= 0x80 && static_cast<unsigned char>(t[k + 1]) <= 0x9F)
        ok = false;
    }
    if (!ok) return fail_with(ForgeError::bad("invalid label"));
  }
  return {};
}

namespace {

// The pull request create_flow ended up with. `recovered` is true when it was found by a search
// and not read from the answer to the POST.
struct Sent {
  std::uint64_t number = 0;
  std::string url;
  bool recovered = false;
};

// The open pull request of this head that the account itself opened: the head's owner and
// branch and the author must all match, so a stranger's pull request on a branch of the same
// name is never taken for the one that was lost.
FResult<std::optional<Sent>> find_existing(http::Http& client, const http::Auth& auth, const model::ForgeAccount& account,
                                           const std::string& project, const std::string& owner, const std::string& branch,
                                           const std::string& gitea_pulls) {
  auto same = [](std::string a, std::string b) { return lower(std::move(a)) == lower(std::move(b)); };
  // A missing or non-text value gives an empty string, so an entry without, say, a head repository
  // fails the comparison instead of raising an error.
  auto text = [](const Json& v, const char* pointer) {
    auto p = Json::json_pointer(pointer);
    return v.contains(p) && v[p].is_string() ? v[p].get<std::string>() : std::string();
  };
  auto base = TRY(accounts::api_base(account.kind, account.host));
  if (account.kind == ForgeKind::GitHub) {
    // The query narrows the list, but every entry is compared again below, so a host that ignores
    // a filter cannot cause a wrong match.
    auto list = TRY(client.get_json(fmt::format("{}/repos/{}/pulls?state=open&head={}:{}&per_page=30", base, project,
                                                github::enc_path(owner), github::enc_path(branch)),
                                    auth));
    if (list.is_array())
      for (const auto& pr : list)
        if (text(pr, "/head/ref") == branch && same(text(pr, "/head/repo/owner/login"), owner) &&
            same(text(pr, "/user/login"), account.login) && pr.contains("number") && pr["number"].is_number_unsigned())
          return std::optional<Sent>(Sent{pr["number"].get<std::uint64_t>(), text(pr, "/html_url"), true});
    return std::optional<Sent>();
  }
  if (account.kind == ForgeKind::GitLab) {
    // Project paths hold slashes, so the project, branch and login are encoded before they become
    // part of the address. The number used in keys is `iid`, the one counted within the project.
    auto list = TRY(client.get_json(fmt::format("{}/projects/{}/merge_requests?state=opened&source_branch={}&author_username={}",
                                                base, bitbucket_dc::enc(project), bitbucket_dc::enc(branch),
                                                bitbucket_dc::enc(account.login)),
                                    auth));
    if (list.is_array())
      for (const auto& mr : list)
        if (text(mr, "/source_branch") == branch && same(text(mr, "/author/username"), account.login) &&
            mr.contains("iid") && mr["iid"].is_number_unsigned())
          return std::optional<Sent>(Sent{mr["iid"].get<std::uint64_t>(), text(mr, "/web_url"), true});
    return std::optional<Sent>();
  }
  // The list address comes from the caller, which has already worked it out for the POST.
  if (account.kind == ForgeKind::Gitea && !gitea_pulls.empty()) {
    auto list = TRY(client.get_json(gitea_pulls + "?state=open&limit=50", auth));
    if (list.is_array())
      for (const auto& pr : list)
        if (text(pr, "/head/ref") == branch && same(text(pr, "/user/login"), account.login) && pr.contains("number") &&
            pr["number"].is_number_unsigned())
          return std::optional<Sent>(Sent{pr["number"].get<std::uint64_t>(), text(pr, "/html_url"), true});
    return std::optional<Sent>();
  }
  return std::optional<Sent>();
}

// Looks in the error's text first and then in the raw body, ignoring ASCII case. A body that is
// not JSON matches nothing.
bool already_exists(const ForgeError& e, const std::string& body) {
  if (lower(e.text).find("already exists") != std::string::npos) return true;
  // GitHub names the reason only inside errors[].message.
  auto v = kivo::json::parse_or_discarded(body);
  if (v.is_object() && v.contains("errors") && v["errors"].is_array())
    for (const auto& x : v["errors"])
      if (x.is_object() && x.contains("message") && x["message"].is_string() &&
          lower(x["message"].get<std::string>()).find("already exists") != std::string::npos)
        return true;
  return false;
}


// Goes from cheap refusals to the network: request, local state, account, then the POST. Once the
// pull request exists the function reports success even if reviewers or labels fail, since an
// error would invite a second attempt.
FResult<CreateResult> create_flow(const shell::Invocation& call, ForgeState& state, const std::filesystem::path& config,
                                  const std::vector<model::ForgeAccount>& accounts, const CreateInfo& info,
                                  const CreateReq& req) {
  TRY(validate(req));
  if (info.problem) return fail_with(ForgeError::bad(*info.problem));
  if (!info.pushed) return fail_with(ForgeError::bad("needs-push: push the branch first"));
  // The base must be a branch the local clone knows on the remote, which also covers an empty or
  // mistyped name.
  if (std::find(info.bases.begin(), info.bases.end(), req.base) == info.bases.end())
    return fail_with(ForgeError::bad(fmt::format("unknown base branch {}", req.base)));
  std::string head_branch = info.head_branch.value_or("");
  if (!info.cross_repo && head_branch == req.base) return fail_with(ForgeError::bad("The head and base branch are the same"));
  const auto& link = *info.base_link;
  // A link without an account id matches no account, which leads to the same refusal as an account
  // that has been removed.
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return link.account_id && a.id == *link.account_id; });
  if (account == accounts.end()) return fail_with(ForgeError::auth(fmt::format("no account connected for {}", link.host)));
  if (account->read_only) return fail_with(ForgeError::scope("this sign-in is read-only; reconnect with write access"));
  auto auth = TRY(auth_for(config, state, *account));
  if (auth.budget) auth.budget->full = true;
  if (account->kind != ForgeKind::GitHub && account->kind != ForgeKind::GitLab && account->kind != ForgeKind::Gitea)
    return fail_with(ForgeError::bad("not-supported: create the pull request on the web for this host"));
  std::string owner;
  // The owner is the first segment of the head's project, "alice" for "alice/app". When the head's
  // project is unknown, the base project's owner stands in.
  if (info.head_project && info.head_project->find('/') != std::string::npos) owner = info.head_project->substr(0, info.head_project->find('/'));
  else owner = link.project.substr(0, link.project.find('/'));
  // Across forks the branch is qualified by its owner, as in "alice:fix-1"; within one repository
  // the bare name is enough. The GitLab request does not use this form.
  std::string head = info.cross_repo && !owner.empty() ? owner + ":" + head_branch : head_branch;
  auto base = TRY(accounts::api_base(account->kind, account->host));

  std::string url, number_key, url_key;
  Json body;
  if (account->kind == ForgeKind::GitHub) {
    url = fmt::format("{}/repos/{}/pulls", base, link.project);
    body = {{"title", git::trim(req.title)}, {"body", req.body}, {"head", head}, {"base", req.base}, {"draft", req.draft}};
    number_key = "number", url_key = "html_url";
  } else if (account->kind == ForgeKind::GitLab) {
    // GitLab takes a merge request at the source project. For a fork the target is named by its id
    // in the body, so that id is looked up first.
    auto source = info.cross_repo && info.head_project ? *info.head_project : link.project;
    url = fmt::format("{}/projects/{}/merge_requests", base, bitbucket_dc::enc(source));
    auto title = git::trim(req.title);
    // The draft state travels in the title here, "Draft: Add login", where GitHub has a field of
    // its own. The Gitea branch below does the same with "WIP: ".
    body = {{"source_branch", head_branch}, {"target_branch", req.base}, {"title", req.draft ? "Draft: " + title : title},
            {"description", req.body}, {"remove_source_branch", true}};
    if (info.cross_repo) {
      auto target = TRY(state.http.get_json(fmt::format("{}/projects/{}", base, bitbucket_dc::enc(link.project)), auth));
      body["target_project_id"] = target.is_object() && target.contains("id") ? target["id"] : Json(nullptr);
    }
    number_key = "iid", url_key = "web_url";
  } else {
    // No pull request exists yet, but repo_url takes a full key, so number 1 fills the place. Only
    // the repository's address is used from the result.
    auto key = model::PrKey::parse(fmt::format("{}/{}#1", account->host, link.project));
    if (!key) return fail_with(ForgeError::bad(key.error()));
    gitea::Gitea client{&state.http, &auth, account->host, account->id, &account->features};
    url = TRY(client.repo_url(*key)) + "/pulls";
    auto title = git::trim(req.title);
    body = {{"title", req.draft ? "WIP: " + title : title}, {"body", req.body}, {"head", head}, {"base", req.base}};
    number_key = "number", url_key = "html_url";
  }

  std::optional<Sent> sent;
  auto answer = state.http.send("POST", url, &auth, {}, http::RequestBody::json(body));
  ForgeError failure;
  std::string failure_body;
  if (answer && answer->status >= 200 && answer->status < 300) {
    auto v = kivo::json::parse_or_discarded(answer->text);
    // A success status alone is not enough: without a number no key can be built for the steps
    // that follow.
    if (v.is_object() && v.contains(number_key) && v[number_key].is_number_unsigned()) {
      Sent s{v[number_key].get<std::uint64_t>(), v.contains(url_key) && v[url_key].is_string() ? v[url_key].get<std::string>() : "", false};
      sent = s;
    } else {
      // Classed as a network error on purpose: the pull request may well exist, so this case has
      // to go through the search below.
      failure = ForgeError::network("unexpected response: no number");
    }
  } else if (answer) {
    failure = http::status_error(answer->status, answer->headers, answer->text);
    failure_body = answer->text;
    // A conflict answer is a definite refusal, not a lost one. As a network error it would end in
    // "state-unknown"; as a bad request it leads to the search only when the text says the pull
    // request already exists.
    if (account->kind == ForgeKind::Gitea && failure.kind == ForgeError::Kind::Network && failure.text.starts_with("HTTP 409"))
      failure.kind = ForgeError::Kind::Bad;
  } else {
    failure = answer.error();
  }
  if (!sent) {
    // Two kinds of failure are worth a search: the outcome is unknown, or the host says the pull
    // request is there. Any other refusal is final and returned as it came.
    bool unclear = failure.kind == ForgeError::Kind::Network;
    bool exists = failure.kind == ForgeError::Kind::Bad && already_exists(failure, failure_body);
    if (!unclear && !exists) return fail_with(failure);
    auto found = find_existing(state.http, auth, *account, link.project, owner, head_branch,
                               account->kind == ForgeKind::Gitea ? url : std::string());
    // A search that fails counts the same as one that finds nothing. An unknown outcome then warns
    // against a blind retry, while an "already exists" refusal keeps the host's own error.
    if (found && *found) sent = **found;
    else if (unclear)
      return fail_with(ForgeError::network("state-unknown: The code host did not answer. Check the repository before trying again."));
    else
      return fail_with(failure);
  }
  // Built with the base project, where the pull request lives, even when the head comes from a
  // fork.
  auto key = model::PrKey::parse(fmt::format("{}/{}#{}", account->host, link.project, sent->number));
  if (!key) return fail_with(ForgeError::bad(key.error()));
  CreateResult out{key->to_string(), sent->url, {}, sent->recovered};
  if (!req.reviewers.empty()) {
    // Reuses the command for changing reviewers by building its call in place, with the same
    // application and window as the original one.
    shell::Invocation people;
    people.name = "pr_people_set";
    people.args = {{"key", out.key}, {"role", "reviewers"}, {"add", req.reviewers}, {"remove", Json::array()}};
    people.app = call.app;
    people.window = call.window;
    auto done = state::pr_people_set(people);
    if (!done) {
      out.warnings.push_back("Reviewers not added: " + project::explain(done.error()));
    }
  }
  if (!req.labels.empty()) {
    // A context that cannot be opened is turned into the same result type as a failed change, so
    // both end in one warning.
    auto ctx = pr_ctx_write(*call.app, out.key);
    FResult<model::PrDetail> labelled = ctx ? meta::labels_set_flow(state, *ctx, req.labels, {})
                                            : FResult<model::PrDetail>(std::unexpected(ctx.error()));
    if (!labelled) out.warnings.push_back("Labels not set: " + project::explain(labelled.error().to_string()));
  }
  return out;
}

// The repository folder of `repo` inside the open project `root`: a folder that is not an
// open project is refused, so the form only ever works on what the user opened.
kivo::Result<fs::path> folder_of(const shell::Invocation& call, const std::string& root, const std::string& repo) {
  auto projects = call.app ? call.app->try_state<AppState>() : nullptr;
  if (!projects) return fail("bad:application state is not ready");
  auto open = projects->root(root);
  if (!open) return fail("bad:" + open.error());
  // The repository is resolved from the opened root that the application state returned, not from
  // the caller's text.
  auto resolved = git::resolve_repo(*open, repo);
  if (!resolved) return fail("bad:" + resolved.error());
  return *resolved;
}

// The form's request: an object with these keys, or an array of the values in the same order
// (base, title, body, draft, reviewers, labels). A key that is there has its own type; null
// stands for no value of any of them, so it is refused rather than read as the default.
kivo::Result<CreateReq> read_req(const shell::Invocation& call) {
  auto v = TRY(args::need<Json>(call, "req"));
  static constexpr const char* kFields[] = {"base", "title", "body", "draft", "reviewers", "labels"};
  auto bad = [&](const std::string& why) { return fail(args::invalid(call.name, "req", why)); };
  // Points into `v`, which has to live until the last field is read. A null pointer means the
  // field was not given, which is different from a JSON null.
  std::array<const Json*, 6> at{};
  if (v.is_array()) {
    // The first two fields are required and the other four may be left off the end, so an array of
    // 2 to 6 values is accepted.
    if (v.size() < 2 || v.size() > 6)
      return bad(fmt::format("invalid length {}, expected struct CreateReq with {} elements", v.size(), v.size() < 2 ? 2 : 6));
    for (std::size_t i = 0; i < v.size(); ++i) at[i] = &v[i];
  } else if (v.is_object()) {
    // Keys outside the list are ignored. The positions match those of the array form, so the code
    // below serves both.
    for (std::size_t i = 0; i < at.size(); ++i)
      if (auto it = v.find(kFields[i]); it != v.end()) at[i] = &*it;
  } else {
    return bad(args::invalid_type(v, "struct CreateReq"));
  }
  for (std::size_t i = 0; i < 2; ++i)
    if (!at[i]) return bad(fmt::format("missing field `{}`", kFields[i]));
  CreateReq r;
  // An absent field keeps its default. A JSON null is present but not a string, so it is refused
  // with the type error.
  auto text = [&](std::size_t i, std::string& into) -> kivo::Status {
    if (!at[i]) return {};
    if (!at[i]->is_string()) return bad(args::invalid_type(*at[i], "a string"));
    into = at[i]->get<std::string>();
    return {};
  };
  auto texts = [&](std::size_t i, std::vector<std::string>& into) -> kivo::Status {
    if (!at[i]) return {};
    if (!at[i]->is_array()) return bad(args::invalid_type(*at[i], "a sequence"));
    // Items read before a bad one stay in the list, but the error discards the whole request, so
    // no partial list gets out.
    for (const auto& x : *at[i]) {
      if (!x.is_string()) return bad(args::invalid_type(x, "a string"));
      into.push_back(x.get<std::string>());
    }
    return {};
  };
  TRY(text(0, r.base));
  TRY(text(1, r.title));
  TRY(text(2, r.body));
  if (at[3]) {
    if (!at[3]->is_boolean()) return bad(args::invalid_type(*at[3], "a boolean"));
    r.draft = at[3]->get<bool>();
  }
  TRY(texts(4, r.reviewers));
  TRY(texts(5, r.labels));
  return r;
}

}  // namespace

kivo::Result<std::string> pr_create_info(const shell::Invocation& call) {
  auto root = TRY(args::need<std::string>(call, "root"));
  auto repo = TRY(args::need<std::string>(call, "repo"));
  auto base = TRY(args::maybe<std::string>(call, "base"));
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto folder = TRY(folder_of(call, root, repo));
  // A problem with the branch or its remotes is part of the answer and not an error, so the form
  // can still be shown with the reason.
  return to_json(create_info(folder, root, repo, base, accounts::Accounts(*config).list())).dump();
}

kivo::Result<std::string> pr_create(const shell::Invocation& call) {
  auto root = TRY(args::need<std::string>(call, "root"));
  auto repo = TRY(args::need<std::string>(call, "repo"));
  auto req = TRY(read_req(call));
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  auto folder = TRY(folder_of(call, root, repo));
  auto accounts = accounts::Accounts(*config).list();
  // The facts are read afresh instead of being taken from the form, so a branch switched or pushed
  // since the form was opened is judged as it is now.
  auto info = create_info(folder, root, repo, req.base, accounts);
  auto done = create_flow(call, *state, *config, accounts, info, req);
  // The account that was asked keeps its health current, a refused sign-in included.
  if (info.base_link && info.base_link->account_id) {
    auto account = std::find_if(accounts.begin(), accounts.end(),
                                [&](const auto& a) { return a.id == *info.base_link->account_id; });
    if (account != accounts.end())
      note(*config, *account, done ? nullptr : &done.error(), &state->tokens);
  }
  if (!done) return fail(done.error().to_string());
  OJson o = OJson::object();
  o["key"] = done->key;
  o["url"] = done->url;
  // Tells of reviewers or labels that could not be set on a pull request that was created all the
  // same.
  o["warnings"] = done->warnings;
  o["recovered"] = done->recovered;
  return o.dump();
}

}  // namespace kivo::forge::create
