// The agent page script in real tab views: references that survive re-renders and refuse a
// recycled row, the outline, find, read, focus, frames and single wait checks, each asked
// through the page helper's own entry as the back end asks it.
#include <gtest/gtest.h>

#include "../support/tab_view_fixture.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;

const char* kLabel = R"(<title>L</title><body><label>Email <input id="m"></label>
<script>document.getElementById('m').focus()</script></body>)";
const char* kInbox = R"(<title>Inbox</title><body><nav aria-label="Folders"><a href="/sent">Sent</a></nav>
<input aria-label="Search" id="s"><p>Welcome back</p><script>document.getElementById('s').focus()</script></body>)";
const char* kSaves = R"(<title>S</title><body><button>Save</button><button>Save draft</button>
<p>Saved 2 minutes ago</p><button>SAVE</button></body>)";
const char* kMails = R"(<title>M</title><body><ul id="list">
<li>Invoice from Acme 4411 <button>Delete</button></li>
<li>Lunch on Friday 9032 <button>Delete</button></li></ul>
<div id="solo"><button id="b">Follow</button></div></body>)";
const char* kRead = R"(<title>R</title><body><nav>Menu stuff</nav><article><h1>Title</h1>
<p>Go <a href="/x">there</a> now.</p><table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2|3</td></tr></table>
<input type="password" id="pw" value="hunter22"></article></body>)";
// A page that offers a forged agent page script and helper entry of its own.
const char* kForged = R"(<title>G</title><body><button id="b">Go</button><script>
window.KIVO_AGENT = { call: async () => 'forged', doc: 'x', top: true };
window.__kivoa = window.KIVO_AGENT;
window.__kivoagent = () => 'forged';
document.getElementById('b').focus();</script></body>)";
// The page model's visibility and clickable rules as the real engine lays the page out.
const char* kModel = R"(<title>Model</title><body>
<div style="visibility:hidden">Ghost <span style="visibility:visible">Back</span></div>
<div style="display:contents"><h2>Through</h2></div>
<div id="card" style="cursor:pointer;width:200px"><span>Card</span> <b>title</b></div>
<div id="tight" style="height:100px;overflow:auto"><div style="height:102px">Tight</div></div>
<div id="long" style="height:100px;overflow:auto" aria-rowcount="0">)"
                     R"(<div aria-posinset="1" aria-setsize="312" style="height:80px">One</div>)"
                     R"(<div aria-posinset="24" aria-setsize="312" style="height:80px">Twenty-four</div></div>
<h3>Small heading</h3><details open><summary>More</summary>Inside</details></body>)";
const char* kVeiled = R"(<title>V</title><body><button id="pay">Pay</button><button id="free" style="position:fixed;bottom:0">Free</button>
<div role="dialog" aria-label="Cookies" style="position:fixed;top:0;left:0;width:100%;height:50%;background:#ccc">Accept?</div></body>)";
const char* kTree = R"(<title>Tree</title><body><div><button id="go">Go</button></div>
<div style="visibility:hidden"><a href="/h">Hidden</a><span style="visibility:visible"><button>Shown</button></span></div>
<img alt="" title="Logo" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="><input type="password" aria-label="Pass">
<button><svg role="img" aria-label="Star"></svg> Star it</button>
<script>for (let i = 0; i < 60; i++) document.body.appendChild(document.createElement('hr'));</script></body>)";
const char* kFrames = R"(<title>F</title><body><iframe id="same" src="/inner.html" title="Same"></iframe></body>)";
const char* kInner = R"(<body><button>Inside</button><input aria-label="Note"></body>)";
const char* kPick = R"(<title>P</title><body style="margin:0">
<a href="/elsewhere" style="display:block;width:200px;height:80px">Go there</a>
<script>window.hits = 0; document.addEventListener('click', () => hits++);
document.addEventListener('keydown', () => hits++);</script></body>)";
const char* kTall = R"(<title>T</title><body style="margin:0"><h1 id="top" style="height:40px;margin:0">Top</h1>
<div style="height:3000px"></div><p id="gone" style="display:none">Hidden</p></body>)";
const std::string kSource = "<!DOCTYPE html>\n<html><head><title>Src</title></head><body><p>" + std::string(1500, 'a') +
                            "</p><script>document.body.dataset.live = '1'</script></body></html>";
const char* kData = R"({"items":[1,2]})";
const char* kMail = R"(<title>Mail</title><body style="margin:0;height:100vh;overflow:hidden">
<div id="list" style="height:60vh;overflow:auto" data-x="1">)" R"(<p>Message</p><p>Message</p><p>Message</p>
<p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p>
<p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Message</p><p>Last</p></div></body>)";
const char* kPaper = R"(<title>Paper</title><body style="margin:0">
<canvas width="10" height="100" style="display:block"></canvas><canvas width="10" height="100" style="display:block"></canvas>
<canvas width="10" height="100" style="display:block;margin-top:-10px"></canvas>
<div style="height:1000.4px"></div><section style="break-before:page"><p style="break-before:page;margin:0">Cut here</p></section>
<a href="https://example.com/x">web</a> <a href="javascript:void 0">script</a> <a href="mailto:a@example.com">mail</a>
</body>)";

class AgentPage : public TabHostFixture {
 protected:
  PageServer server_{{{"/label.html", kLabel}, {"/inbox.html", kInbox}, {"/saves.html", kSaves},
                      {"/mails.html", kMails}, {"/read.html", kRead}, {"/frames.html", kFrames},
                      {"/inner.html", kInner}, {"/pick.html", kPick}, {"/model.html", kModel}, {"/veiled.html", kVeiled}, {"/tree.html", kTree},
                      {"/mail.html", kMail}, {"/tall.html", kTall}, {"/src.html", kSource}, {"/data.json", kData}, {"/paper.html", kPaper}, {"/forged.html", kForged}}};
  int next_id_ = 100;

  // Starts one op of the agent page script and answers its call number.
  Result<int> start(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    int id = ++next_id_;
    auto said = helper_call(tab, {{"n", kNonce}, {"id", id}, {"op", "agent"}, {"args", Json{{"op", op}, {"args", args}}.dump()}});
    if (!said || *said != "\"queued\"") return fail("not queued: " + (said ? *said : said.error()));
    return id;
  }
  // Runs one op of the agent page script: its value, or its error text.
  Result<Json> agent(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    int id = TRY(start(tab, op, args));
    return answer(id);
  }
  // The answer of a started op: its value, or its error text.
  Result<Json> answer(int id) {
    const std::string mark = "\"id\":" + std::to_string(id) + ",";
    std::optional<std::string> body;
    pump_until([&] {
      for (const auto& b : bodies_)
        if (b.find("\"t\":\"res\"") != std::string::npos && b.find(mark) != std::string::npos) body = b;
      return body.has_value();
    }, 10s);
    if (!body) return fail("no answer");
    auto res = Json::parse(*body);
    if (res["ok"] == true) return res["value"];
    return fail(res["error"].get<std::string>());
  }
  Json ok(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    auto r = agent(tab, op, args);
    EXPECT_TRUE(r.has_value()) << op << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  std::string error(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    auto r = agent(tab, op, args);
    EXPECT_FALSE(r.has_value()) << op << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }
  void eval_page(const std::string& tab, const std::string& js) { (void)call(tab, false, js, Json::object()); }
  Json page_value(const std::string& tab, const std::string& js) {
    auto r = call(tab, false, js, Json::object());
    return r ? Json::parse(*r) : Json();
  }
  // Presses and releases the first button at a point of the tab's view, as the user does.
  void click_at(const std::string& tab, double x, double y) {
    auto* widget = GTK_WIDGET(browser::webkit::view_of(tab));
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    const GdkEventType types[] = {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE};
    for (GdkEventType type : types) {
      GdkEvent* ev = gdk_event_new(type);
      ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      ev->button.x = x;
      ev->button.y = y;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
      gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
      gtk_widget_event(widget, ev);
      gdk_event_free(ev);
      pump_for(50ms);
    }
  }
};

TEST_F(AgentPage, TheFocusInsideALabelIsNamedByIt) {
  open_tab("bt00000000000201", server_.url("/label.html"));
  EXPECT_EQ(ok("bt00000000000201", "focused"), (Json{{"frame", false}, {"name", "Email"}, {"ref", "e1"}, {"role", "textbox"}}));
  EXPECT_EQ(error("bt00000000000201", "eval"), "unknown page action eval");
  host::close_view("bt00000000000201");
}

TEST_F(AgentPage, EveryDocumentStartsWithItsOwnAgentScriptInTheHelperWorldOnly) {
  // The helper every document starts with carries the script in its wrapper, marker gone.
  auto helper = browser::page_scripts(kNonce, "", true, false).helper;
  EXPECT_EQ(helper.rfind("var KIVO_AGENT = (function () { var __kivohost = {};\n", 0), 0u) << helper.substr(0, 80);
  EXPECT_NE(helper.find("\nreturn __kivohost.api; })();"), std::string::npos);
  EXPECT_NE(helper.find("unknown page action"), std::string::npos);
  EXPECT_EQ(helper.find("__KIVO_AGENT_JS__"), std::string::npos);

  const std::string tab = "bt00000000000210";
  open_tab(tab, server_.url("/forged.html"));
  // Before any agent call the document already has its API object and its id.
  const char* api = "return [typeof KIVO_AGENT, Object.isFrozen(KIVO_AGENT), Object.keys(KIVO_AGENT).sort(), "
                    "KIVO_AGENT.top, /^[0-9a-z]{1,8}$/.test(KIVO_AGENT.doc), typeof __kivoa]";
  EXPECT_EQ(call(tab, true, api, Json::object()),
            Result<std::string>(R"(["object",true,["call","doc","top"],true,true,"undefined"])"));
  auto doc = call(tab, true, "return KIVO_AGENT.doc", Json::object());
  ASSERT_TRUE(doc);
  // The first call of the document is taken at once and answered by that instance.
  EXPECT_EQ(ok(tab, "focused"), (Json{{"frame", false}, {"name", "Go"}, {"ref", "e1"}, {"role", "button"}}));
  EXPECT_EQ(error(tab, "warm"), "unknown page action warm");
  EXPECT_EQ(call(tab, true, "return KIVO_AGENT.doc", Json::object()), doc);
  // The page's world sees only what it defined itself, and none of it reaches the helper; its
  // `__kivoagent` is kivo's entry for an agent's expression, which the page could not replace
  // and which denies a call without the tab's nonce.
  EXPECT_EQ(call(tab, false, "return [KIVO_AGENT.doc, window.__kivoagent()]", Json::object()),
            Result<std::string>(R"(["x","denied"])"));

  // A new document has a new instance: a new id and an empty reference table.
  auto hellos = [&] { return std::count_if(bodies_.begin(), bodies_.end(), [](auto& b) { return b.find("dictationHello") != std::string::npos; }); };
  auto before = hellos();
  eval_page(tab, "location.href = '/label.html'; return 1");
  ASSERT_TRUE(pump_until([&] { return hellos() > before; }, 10s));
  auto next = call(tab, true, "return KIVO_AGENT.doc", Json::object());
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *doc);
  EXPECT_EQ(ok(tab, "focused")["name"], "Email");
  host::close_view(tab);
}

TEST_F(AgentPage, TheOutlineReadsLineForLineAndASecondDiffSaysNoChange) {
  open_tab("bt00000000000202", server_.url("/inbox.html"));
  // The first snapshot of a kind has nothing to compare with.
  auto first = ok("bt00000000000202", "snapshot", {{"diff", true}});
  EXPECT_EQ(first["diff"], false);
  auto snap = ok("bt00000000000202", "snapshot");
  EXPECT_EQ(snap["snapshot"], "- page \"Inbox\" url=" + server_.url("/inbox.html") +
                                  " focused=e1\n"
                                  "  - navigation \"Folders\" [ref=e2]\n"
                                  "    - link \"Sent\" [ref=e3] -> /sent\n"
                                  "  - textbox \"Search\" [ref=e1] [focused] value=\"\"\n"
                                  "  - text: Welcome back");
  EXPECT_EQ(snap["focused"], "e1");
  EXPECT_EQ(snap["truncated"], false);
  EXPECT_EQ(snap["frames"], Json::array());
  EXPECT_EQ(first["snapshot"], snap["snapshot"]);
  auto second = ok("bt00000000000202", "snapshot", {{"diff", true}});
  EXPECT_EQ(second["diff"], true);
  EXPECT_EQ(second["snapshot"], "(no change)");
  eval_page("bt00000000000202", "document.querySelector('p').textContent = 'Goodbye'");
  EXPECT_EQ(ok("bt00000000000202", "snapshot", {{"diff", true}})["snapshot"], "+   - text: Goodbye\n-   - text: Welcome back");
  auto interactive = ok("bt00000000000202", "snapshot", {{"mode", "interactive"}})["snapshot"].get<std::string>();
  EXPECT_EQ(interactive.find("text:"), std::string::npos) << interactive;
  auto text = ok("bt00000000000202", "snapshot", {{"mode", "text"}})["snapshot"].get<std::string>();
  EXPECT_EQ(text.find("[ref="), std::string::npos) << text;
  host::close_view("bt00000000000202");
}

TEST_F(AgentPage, VisibilityClickableCardsScrollersAndRowsFollowThePageModel) {
  open_tab("bt00000000000216", server_.url("/model.html"));
  auto snap = ok("bt00000000000216", "snapshot")["snapshot"].get<std::string>();
  auto has = [&](const std::string& line) { return snap.find("\n" + line + "\n") != std::string::npos || snap.ends_with("\n" + line); };
  // visibility:hidden passes its children through: the one that shows again is read, its
  // hidden parent's own text is not; display:contents passes through as well.
  EXPECT_TRUE(has("  - text: Back")) << snap;
  EXPECT_EQ(snap.find("Ghost"), std::string::npos) << snap;
  EXPECT_TRUE(snap.find("  - heading \"Through\" [ref=e") != std::string::npos) << snap;
  // A pointer card whose children inherit the pointer is one clickable line, named by its text.
  EXPECT_TRUE(snap.find("  - generic \"Card title\" [ref=e") != std::string::npos && snap.find("[clickable]") != std::string::npos) << snap;
  EXPECT_EQ(snap.find("text: Card"), std::string::npos) << snap;
  // Two pixels of overflow do not make a scroller; a long list shows its rows.
  EXPECT_TRUE(has("  - text: Tight")) << snap;
  EXPECT_TRUE(snap.find("[scrollable] (rows 1\u201324 of ~312)") != std::string::npos) << snap;
  EXPECT_TRUE(snap.find("- heading \"Small heading\" [ref=e") != std::string::npos && snap.find("[level=3]") != std::string::npos) << snap;
  EXPECT_TRUE(snap.find("- button \"More\" [ref=e") != std::string::npos && snap.find("[expanded]") != std::string::npos) << snap;
  host::close_view("bt00000000000216");
}

TEST_F(AgentPage, InspectSaysWhatCoversAnElementAtItsCentre) {
  open_tab("bt00000000000217", server_.url("/veiled.html"));
  auto pay = ok("bt00000000000217", "inspect", {{"selector", "#pay"}});
  EXPECT_EQ(pay["receivesEvents"], false) << pay.dump();
  ASSERT_TRUE(pay["coveredBy"].is_string()) << pay.dump();
  // The cover has no ref of its own yet, so its description names it without one.
  EXPECT_EQ(pay["coveredBy"], "dialog \u201cCookies\u201d") << pay.dump();
  EXPECT_EQ(pay["visible"], true);
  EXPECT_EQ(pay["selector"], "#pay");
  auto free = ok("bt00000000000217", "inspect", {{"selector", "#free"}});
  EXPECT_EQ(free["receivesEvents"], true) << free.dump();
  EXPECT_EQ(free["coveredBy"], nullptr);
  EXPECT_EQ(free["styles"]["position"], "fixed");
  host::close_view("bt00000000000217");
}

TEST_F(AgentPage, TheAccessibilityTreeKeepsItsBudgetAndLeavesOutWhatIsHidden) {
  const std::string tab = "bt00000000000218";
  open_tab(tab, server_.url("/tree.html"));
  auto tree = ok(tab, "accessibility");
  ASSERT_TRUE(tree["nodes"].is_array()) << tree.dump();
  const auto& nodes = tree["nodes"];
  // A wrapper without a role gives no node: the button stands at the top level, its text in
  // its name and no children.
  EXPECT_EQ(nodes[0]["role"], "button");
  EXPECT_EQ(nodes[0]["name"], "Go");
  EXPECT_FALSE(nodes[0].contains("children"));
  const std::string text = tree.dump();
  // visibility:hidden leaves out the whole subtree, also a child that shows again.
  EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
  EXPECT_EQ(text.find("Shown"), std::string::npos) << text;
  auto find_role = [&](const std::string& role) -> Json {
    for (const auto& n : nodes)
      if (n["role"] == role) return n;
    return Json();
  };
  // An empty alt ends the name search: the title does not name the picture.
  EXPECT_FALSE(find_role("img").contains("name")) << find_role("img").dump();
  EXPECT_EQ(find_role("textbox")["value"], "(password)");
  // An icon with a role keeps the button's children.
  Json star;
  for (const auto& n : nodes)
    if (n.value("name", "") == "Star it") star = n;
  ASSERT_TRUE(star.contains("children")) << text;
  EXPECT_EQ(star["children"][0]["role"], "img");
  EXPECT_EQ(tree["truncated"], false);
  // The budget: 10 is raised to 50, 0 means 2,000; text nodes are counted but do not stop the walk.
  auto small = ok(tab, "accessibility", {{"maxNodes", 10}});
  EXPECT_EQ(small["truncated"], true);
  EXPECT_GE(small["count"].get<int>(), 50);
  EXPECT_LE(small["count"].get<int>(), 51) << small["count"];
  auto whole = ok(tab, "accessibility", {{"maxNodes", 0}});
  EXPECT_EQ(whole["truncated"], false);
  EXPECT_EQ(whole["count"], tree["count"]);
  // With all, the wrapper comes back as a generic node holding the button.
  auto all = ok(tab, "accessibility", {{"all", true}});
  EXPECT_EQ(all["nodes"][0]["role"], "generic") << all["nodes"][0].dump();
  EXPECT_EQ(all["nodes"][0]["children"][0]["role"], "button");
  host::close_view(tab);
}

TEST_F(AgentPage, FindTakesARegexOrPlainTextAndKeepsDocumentOrder) {
  open_tab("bt00000000000203", server_.url("/saves.html"));
  auto exact = ok("bt00000000000203", "find", {{"query", "/^save$/"}});
  ASSERT_EQ(exact["count"], 2);  // "Save" and "SAVE": the regex is case-blind
  EXPECT_EQ(exact["matches"][0]["name"], "Save");
  EXPECT_EQ(exact["matches"][1]["name"], "SAVE");
  auto plain = ok("bt00000000000203", "find", {{"query", "save"}});
  std::vector<std::string> labels;
  for (auto& m : plain["matches"]) labels.push_back(m["role"].get<std::string>() + ":" + m["name"].get<std::string>() + m["text"].get<std::string>());
  EXPECT_EQ(labels, (std::vector<std::string>{"button:Save", "button:Save draft", "text:Saved 2 minutes ago", "button:SAVE"}));
  EXPECT_EQ(ok("bt00000000000203", "find", {{"role", "button"}, {"limit", 1}})["count"], 1);
  EXPECT_EQ(ok("bt00000000000203", "find", {{"role", "button"}, {"limit", 0}})["count"], 3);  // 0 means the default here
  EXPECT_NE(error("bt00000000000203", "find", {{"query", "/(/"}}).find("bad regex /(/: "), std::string::npos);
  host::close_view("bt00000000000203");
}

TEST_F(AgentPage, AReRenderedButtonKeepsItsRefAndARecycledRowIsRefused) {
  open_tab("bt00000000000204", server_.url("/mails.html"));
  auto snap = ok("bt00000000000204", "snapshot")["snapshot"].get<std::string>();
  auto follow = ok("bt00000000000204", "find", {{"query", "Follow"}})["matches"][0]["ref"].get<std::string>();
  auto deletes = ok("bt00000000000204", "find", {{"query", "Delete"}})["matches"];
  ASSERT_EQ(deletes.size(), 2u) << snap;
  auto first_delete = deletes[0]["ref"].get<std::string>();
  // A framework draws the button again: a new element, the same face.
  eval_page("bt00000000000204", "const d = document.getElementById('solo'); d.innerHTML = '<button>Follow</button>'");
  auto again = ok("bt00000000000204", "find", {{"query", "Follow"}})["matches"][0]["ref"];
  EXPECT_EQ(again, follow);
  EXPECT_EQ(ok("bt00000000000204", "inspect", {{"ref", follow}})["tag"], "button");
  // A virtual list puts another mail into the first row; its Delete must not act on it.
  eval_page("bt00000000000204", "document.querySelector('li').firstChild.data = 'Dentist reminder 7781 '");
  auto refused = error("bt00000000000204", "inspect", {{"ref", first_delete}});
  EXPECT_EQ(refused, "ref " + first_delete + " changed (button “Delete” was in “invoice from acme 4411 delete…”, now in "
                     "“dentist reminder 7781 delete…”): take a new snapshot");
  EXPECT_EQ(error("bt00000000000204", "inspect", {{"ref", "e999"}}),
            "ref e999 is unknown here — take a new snapshot (browser.snapshot)");
  EXPECT_EQ(error("bt00000000000204", "probe", {{"ref", follow}}), "button “Follow” [" + follow + "] is not a frame");
  host::close_view("bt00000000000204");
}

TEST_F(AgentPage, ReadWritesMarkdownAndAPasswordNeverLeavesThePage) {
  open_tab("bt00000000000205", server_.url("/read.html"));
  auto r = ok("bt00000000000205", "read", {{"mode", "article"}});
  EXPECT_EQ(r["text"], "# Title\n\nGo [there](" + server_.url("/x") + ") now.\n\n| A | B |\n| --- | --- |\n| 1 | 2\\|3 |");
  auto pw = ok("bt00000000000205", "inspect", {{"selector", "#pw"}});
  EXPECT_EQ(pw["value"], "(password)");
  auto snap = ok("bt00000000000205", "snapshot")["snapshot"].get<std::string>();
  EXPECT_EQ(snap.find("hunter22"), std::string::npos);
  EXPECT_NE(snap.find("(password)"), std::string::npos) << snap;
  auto tree = ok("bt00000000000205", "accessibility").dump();
  EXPECT_EQ(tree.find("hunter22"), std::string::npos);
  auto links = ok("bt00000000000205", "links")["links"];
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]["text"], "there");
  host::close_view("bt00000000000205");
}

TEST_F(AgentPage, SameOriginFramesAreReadFromTheTopDocument) {
  open_tab("bt00000000000206", server_.url("/frames.html"));
  ASSERT_TRUE(pump_until([&] { return call("bt00000000000206", true,
      "const d = document.getElementById('same').contentDocument; return !!(d && d.body && d.body.textContent.includes('Inside'))",
      Json::object()) == Result<std::string>("true"); }, 10s));
  auto snap = ok("bt00000000000206", "snapshot");
  auto text = snap["snapshot"].get<std::string>();
  EXPECT_NE(text.find("  - iframe \"Same\" [ref="), std::string::npos) << text;
  EXPECT_NE(text.find("    - button \"Inside\" [ref="), std::string::npos) << text;
  EXPECT_EQ(snap["frames"], Json::array());
  // A wait finds text inside the readable frame; a missing selector does not hold.
  EXPECT_EQ(ok("bt00000000000206", "wait", {{"text", "Inside"}, {"once", true}})["ok"], true);
  EXPECT_EQ(ok("bt00000000000206", "wait", {{"selector", "#nope"}, {"once", true}})["ok"], false);
  EXPECT_NE(error("bt00000000000206", "wait", {{"state", "shiny"}}).find("unknown state shiny (visible, hidden,"), std::string::npos);
  // Typing reaches a field of the frame by its ref, and the field in it that has the keyboard,
  // also when the frame itself is named; with none that has it, the answer says so at once.
  auto frame_ref = ok("bt00000000000206", "find", {{"role", "iframe"}})["matches"][0]["ref"];
  auto note_ref = ok("bt00000000000206", "find", {{"role", "textbox"}, {"name", "Note"}})["matches"][0]["ref"];
  EXPECT_EQ(ok("bt00000000000206", "type", {{"ref", note_ref}, {"value", "first"}})["chars"], 5);
  eval_page("bt00000000000206", "document.getElementById('same').contentDocument.activeElement.blur(); return 1");
  EXPECT_EQ(error("bt00000000000206", "type", {{"ref", frame_ref}, {"value", "x"}}),
            "no field: pass a ref / selector, or click a field first");
  eval_page("bt00000000000206", "document.getElementById('same').contentDocument.querySelector('input').focus(); return 1");
  EXPECT_EQ(ok("bt00000000000206", "type", {{"value", "second"}})["chars"], 6);
  EXPECT_EQ(ok("bt00000000000206", "type", {{"ref", frame_ref}, {"value", "third"}, {"clear", false}})["chars"], 5);
  EXPECT_EQ(call("bt00000000000206", false, "return document.getElementById('same').contentDocument.querySelector('input').value",
                 Json::object()), Result<std::string>("\"secondthird\""));
  // The accessibility tree's focus is the top document's own active element: the frame that
  // holds the focused field, and the host of a focused element in a shadow root.
  EXPECT_EQ(ok("bt00000000000206", "accessibility")["focused"], frame_ref);
  eval_page("bt00000000000206", "const h = document.createElement('div'); h.id = 'host'; document.body.appendChild(h); "
                                "h.attachShadow({mode: 'open'}).innerHTML = '<button>Deep</button>'; "
                                "h.shadowRoot.querySelector('button').focus(); return 1");
  auto deep = ok("bt00000000000206", "find", {{"role", "button"}, {"name", "Deep"}})["matches"][0]["ref"];
  auto focus = ok("bt00000000000206", "accessibility")["focused"];
  ASSERT_TRUE(focus.is_string()) << focus.dump();
  EXPECT_NE(focus, deep);
  EXPECT_EQ(ok("bt00000000000206", "inspect", {{"ref", focus}})["tag"], "div");
  host::close_view("bt00000000000206");
}

TEST_F(AgentPage, ACrossOriginFrameIsListedAndProbed) {
  server_.set("/cross.html", "<body>other site</body>");
  server_.set("/frames.html", std::string("<title>X</title><body><iframe src=\"") + server_.url("/cross.html", "127.0.0.2") +
                                  "\"></iframe></body>");
  open_tab("bt00000000000207", server_.url("/frames.html"));
  auto snap = ok("bt00000000000207", "snapshot");
  ASSERT_EQ(snap["frames"].size(), 1u) << snap.dump();
  auto f = snap["frames"][0];
  EXPECT_EQ(f["line"], 1);
  EXPECT_TRUE(f["probe"].is_string());
  EXPECT_NE(snap["snapshot"].get<std::string>().find("(frame " + server_.url("/cross.html", "127.0.0.2") + ")"), std::string::npos);
  host::close_view("bt00000000000207");
}

TEST_F(AgentPage, TheAccessibilityTreeAndStateChecksReadTheSameElements) {
  open_tab("bt00000000000208", server_.url("/inbox.html"));
  auto tree = ok("bt00000000000208", "accessibility");
  ASSERT_TRUE(tree["nodes"].is_array());
  const auto& nav = tree["nodes"][0];
  EXPECT_EQ(nav["role"], "navigation");
  EXPECT_EQ(nav["name"], "Folders");
  ASSERT_EQ(nav["children"].size(), 1u);
  EXPECT_EQ(nav["children"][0]["role"], "link");
  EXPECT_EQ(nav["children"][0]["url"], server_.url("/sent"));
  EXPECT_FALSE(nav["children"][0].contains("children"));  // the name holds the link's text
  EXPECT_EQ(tree["focused"], tree["nodes"][1]["ref"]);
  EXPECT_EQ(tree["nodes"][1]["focused"], true);
  // The snapshot gives the same element the same ref.
  auto snap = ok("bt00000000000208", "snapshot")["snapshot"].get<std::string>();
  EXPECT_NE(snap.find("link \"Sent\" [ref=" + nav["children"][0]["ref"].get<std::string>() + "]"), std::string::npos) << snap;
  auto link = nav["children"][0]["ref"];
  EXPECT_EQ(ok("bt00000000000208", "wait", {{"target", {{"ref", link}}}, {"state", "visible"}})["ok"], true);
  eval_page("bt00000000000208", "document.querySelector('nav').remove()");
  auto gone = ok("bt00000000000208", "wait", {{"target", {{"ref", link}}}, {"state", "hidden"}});
  EXPECT_EQ(gone["ok"], true);
  EXPECT_EQ(gone["ref"], nullptr);
  EXPECT_EQ(ok("bt00000000000208", "wait", {{"state", "visible"}})["ok"], false);  // no target at all
  host::close_view("bt00000000000208");
}

TEST_F(AgentPage, GeometryMeasuresThePageAndAnElementWithoutScrolling) {
  const std::string tab = "bt00000000000214";
  // A page shorter than the window is as large as the viewport.
  open_tab(tab, server_.url("/label.html"));
  auto short_page = ok(tab, "geometry");
  EXPECT_EQ(short_page["doc"], short_page["viewport"]);
  EXPECT_FALSE(short_page.contains("element"));
  EXPECT_FALSE(short_page.contains("rect"));

  host::close_view(tab);
  open_tab(tab, server_.url("/tall.html"));
  eval_page(tab, "scrollTo(0, 1000); return 1");
  auto g = ok(tab, "geometry", {{"selector", "#top"}});
  EXPECT_GE(g["doc"]["h"].get<double>(), 3040);
  EXPECT_EQ(g["scroll"]["y"], 1000);
  // The heading scrolled above the viewport keeps its viewport coordinates, and nothing moved.
  EXPECT_EQ(g["rect"]["y"], -1000);
  EXPECT_EQ(g["rect"]["h"], 40);
  EXPECT_EQ(g["element"].get<std::string>().rfind("heading “Top”", 0), 0u) << g["element"];
  EXPECT_EQ(page_value(tab, "return scrollY"), 1000);
  EXPECT_EQ(error(tab, "geometry", {{"selector", "#gone"}}), "paragraph “Hidden” has no size on the page (hidden?)");
  host::close_view(tab);
}

TEST_F(AgentPage, PageSourceComesFromTheNetworkTheDocumentOrTheLiveTree) {
  const std::string tab = "bt00000000000215";
  open_tab(tab, server_.url("/src.html"));
  struct Case {
    Json args;
    std::string from;
    std::size_t limit;
  };
  const std::size_t whole = kSource.size();
  for (const auto& c : std::vector<Case>{{Json::object(), "network", 2'000'000},
                                         {{{"max", 0}}, "network", 2'000'000},
                                         {{{"max", "many"}}, "network", 2'000'000},
                                         {{{"max", 10}}, "network", 1000},
                                         {{{"max", 30'000'000}}, "network", 20'000'000},
                                         {{{"dom", true}}, "dom", 2'000'000}}) {
    auto r = ok(tab, "source", c.args);
    EXPECT_EQ(r["from"], c.from) << c.args;
    EXPECT_EQ(r["url"], server_.url("/src.html"));
    EXPECT_EQ(r["contentType"], "text/html");
    if (c.from == "network") {
      EXPECT_EQ(r["chars"], whole) << c.args;
      EXPECT_EQ(r["text"], kSource.substr(0, c.limit)) << c.args;
      EXPECT_EQ(r["truncated"], whole > c.limit) << c.args;
    } else {
      // The live tree: the doctype line, then the root as the script left it.
      auto text = r["text"].get<std::string>();
      EXPECT_EQ(text.rfind("<!DOCTYPE html>\n<html>", 0), 0u) << text.substr(0, 40);
      EXPECT_NE(text.find("data-live=\"1\""), std::string::npos);
    }
  }
  // An address that answers 404 when read again gives the live document, with no error.
  eval_page(tab, "history.replaceState(null, '', '/missing.html'); return 1");
  auto gone = ok(tab, "source");
  EXPECT_EQ(gone["from"], "dom");
  EXPECT_NE(gone["text"].get<std::string>().find("data-live"), std::string::npos);

  // A JSON document is its own source, whatever `dom` says.
  host::close_view(tab);
  open_tab(tab, server_.url("/data.json"));
  ASSERT_EQ(page_value(tab, "return document.contentType"), "application/json");
  for (const Json& args : {Json::object(), Json{{"dom", true}}}) {
    auto data = ok(tab, "source", args);
    EXPECT_EQ(data["from"], "document") << args;
    EXPECT_EQ(data["text"], kData) << args;
  }
  host::close_view(tab);
}

TEST_F(AgentPage, ThePickerTakesTheClickAwayFromThePageAndEscapeCancelsIt) {
  open_tab("bt00000000000209", server_.url("/pick.html"));
  ASSERT_TRUE(host::show_clipped(*app_, "bt00000000000209", "main", host::Rect{0, 0, 400, 300}, std::nullopt, true, false));
  pump_for(300ms);
  EXPECT_EQ(ok("bt00000000000209", "pickCancel"), (Json{{"cancelled", false}}));

  auto first = start("bt00000000000209", "pick");
  ASSERT_TRUE(first.has_value()) << first.error();
  pump_for(100ms);
  EXPECT_EQ(page_value("bt00000000000209", "return !!document.querySelector('kivo-agent-cursor')"), true);
  // Escape reaches the picker before the page, which never sees the key.
  eval_page("bt00000000000209", "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  auto cancelled = answer(*first);
  EXPECT_EQ(cancelled ? "" : cancelled.error(), "cancelled");
  EXPECT_EQ(page_value("bt00000000000209", "return hits"), 0);
  // The pick made the overlay, so its end takes it away again.
  EXPECT_EQ(page_value("bt00000000000209", "return !!document.querySelector('kivo-agent-cursor')"), false);

  // A new pick cancels the running one; pickCancel ends the second.
  auto a = start("bt00000000000209", "pick");
  auto b = start("bt00000000000209", "pick");
  ASSERT_TRUE(a && b);
  auto ended = answer(*a);
  EXPECT_EQ(ended ? "" : ended.error(), "cancelled");
  EXPECT_EQ(ok("bt00000000000209", "pickCancel"), (Json{{"cancelled", true}}));
  ended = answer(*b);
  EXPECT_EQ(ended ? "" : ended.error(), "cancelled");

  // A click picks the link under it; the link does not follow and the page's handler never runs.
  auto picking = start("bt00000000000209", "pick");
  ASSERT_TRUE(picking.has_value());
  pump_for(200ms);
  click_at("bt00000000000209", 50, 40);
  auto picked = answer(*picking);
  ASSERT_TRUE(picked.has_value()) << picked.error();
  EXPECT_EQ(*picked, (Json{{"element", "link “Go there” [e1]"}, {"ref", "e1"}}));
  EXPECT_EQ(page_value("bt00000000000209", "return hits"), 0);
  EXPECT_EQ(page_value("bt00000000000209", "return location.pathname"), "/pick.html");
  host::close_view("bt00000000000209");
}

TEST_F(AgentPage, PaperPagesUnrollAnInnerScrollerUntilTheLastPrintRestoresIt) {
  open_tab("bt00000000000210", server_.url("/mail.html"));
  ASSERT_TRUE(host::show_clipped(*app_, "bt00000000000210", "main", host::Rect{0, 0, 400, 300}, std::nullopt, true, false));
  pump_for(300ms);
  // The engine may keep an emptied style attribute on the root; what counts is no inline rule left.
  const char* root_style = "return document.documentElement.getAttribute('style') || ''";
  auto root_before = page_value("bt00000000000210", root_style);
  auto one = ok("bt00000000000210", "pageLayout");
  ASSERT_TRUE(one["unrolled"].is_string()) << one.dump();
  EXPECT_EQ(one["unrolled"].get<std::string>().rfind("div “", 0), 0u) << one.dump();
  EXPECT_GT(one["height"].get<int>(), 600) << one.dump();  // the whole list, not the viewport
  EXPECT_GE(one["spans"].size(), 19u);
  auto two = ok("bt00000000000210", "pageLayout");
  EXPECT_EQ(two["unrolled"], one["unrolled"]);
  EXPECT_EQ(ok("bt00000000000210", "pageRestore"), (Json{{"restored", false}}));
  EXPECT_NE(page_value("bt00000000000210", "return document.getElementById('list').getAttribute('style')"),
            "height:60vh;overflow:auto");
  EXPECT_EQ(ok("bt00000000000210", "pageRestore"), (Json{{"restored", true}}));
  EXPECT_EQ(page_value("bt00000000000210", "return document.getElementById('list').getAttribute('style')"),
            "height:60vh;overflow:auto");
  EXPECT_EQ(page_value("bt00000000000210", "return document.body.hasAttribute('style')"), true);
  EXPECT_EQ(page_value("bt00000000000210", root_style), root_before);
  EXPECT_EQ(ok("bt00000000000210", "pageRestore"), (Json{{"restored", false}}));
  EXPECT_EQ(ok("bt00000000000210", "pageLayout", {{"unroll", false}})["unrolled"], nullptr);
  host::close_view("bt00000000000210");
}

TEST_F(AgentPage, PaperPagesKeepPicturesWholeAndListBreaksAndWebLinks) {
  open_tab("bt00000000000211", server_.url("/paper.html"));
  ASSERT_TRUE(host::show_clipped(*app_, "bt00000000000211", "main", host::Rect{0, 0, 400, 300}, std::nullopt, true, false));
  pump_for(300ms);
  auto layout = ok("bt00000000000211", "pageLayout");
  ASSERT_GE(layout["spans"].size(), 2u) << layout.dump();
  // The first two pictures only touch; the third overlaps the second by 10 px.
  EXPECT_EQ(layout["spans"][0], Json::array({0, 100})) << layout.dump();
  EXPECT_EQ(layout["spans"][1], Json::array({100, 290})) << layout.dump();
  EXPECT_EQ(layout["forced"], Json::array({1290})) << layout.dump();
  std::vector<std::string> hrefs;
  for (const auto& l : layout["links"]) hrefs.push_back(l["href"]);
  EXPECT_EQ(hrefs, (std::vector<std::string>{"https://example.com/x", "mailto:a@example.com"}));
  EXPECT_EQ(layout["unrolled"], nullptr);
  EXPECT_EQ(ok("bt00000000000211", "pageLayout", {{"links", false}})["links"], Json::array());
  host::close_view("bt00000000000211");
}

}  // namespace
}  // namespace kivo::test
