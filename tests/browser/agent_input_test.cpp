// The agent's input operations in real tab views: the pointer and mouse events a click
// sends, a right click that ends in a context menu, Enter that submits a form once, key
// chords, typing into a React-style controlled field, a password field that only a clean
// session may type into, checks, drags, scrolls until an item of a virtual list, files on a
// file input and option choosing — each asked through the page helper's own entry.
#include <gtest/gtest.h>

#include "../support/tab_view_fixture.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;

// Every pointer, mouse and key event on the page's elements, as "type target".
const char* kLog = R"(<script>window.log = [];
for (const t of ['pointerover','pointerenter','mouseover','mouseenter','pointermove','mousemove','pointerdown','mousedown',
  'pointerup','mouseup','click','contextmenu','auxclick','dblclick','keydown','keypress','keyup','submit'])
  addEventListener(t, (e) => { if (e.target.id) log.push(t + ' ' + e.target.id + (e.key !== undefined ? ' ' + e.key +
    (e.shiftKey ? ' shift' : '') + (e.metaKey ? ' meta' : '') : '') + (e.detail > 1 && /click|down/.test(t) ? ' ' + e.detail : '')); }, true);
</script>)";

// The log script goes in ahead of the body, so its listeners exist before the page's own scripts
// run. They sit on the window in the capture phase, which also catches mouseenter and
// pointerenter, events that do not bubble. Targets without an id, such as the body, leave no
// entry, so elements a test wants to see in the log need one.
std::string page(const std::string& body) { return std::string("<title>T</title><body>") + kLog + body + "</body>"; }

// Serves the test pages and wraps the agent entry in small helpers. A test opens a tab, asks
// operations through ok() or error(), then checks the page's side of it with value() and log().
class AgentInput : public TabHostFixture {
 protected:
  // Maps a path to its HTML. Each page is built by page(), the framed one included, so
  // /inside.html keeps a log in its own window, apart from the log of /framed.html.
  PageServer server_{{
      {"/button.html", page(R"(<button id="b" style="width:120px;height:40px">Go</button>)")},
      {"/form.html", page(R"(<form id="f" onsubmit="event.preventDefault(); window.sent = (window.sent || 0) + 1">
<input id="q" name="q"></form>)")},
      {"/covered.html", page(R"(<button id="b">Pay</button>
<div id="veil" style="position:fixed;inset:0;background:#ccc">Cookies?</div>)")},
      {"/react.html", page(R"(<input id="r" aria-label="Name"><script>
// A controlled field: it keeps what its own value setter last saw, as a framework does.
const el = document.getElementById('r');
const proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
let state = '';
el.addEventListener('input', () => { state = proto.get.call(el); });
Object.defineProperty(el, 'value', { get() { return proto.get.call(el); }, set(v) { proto.set.call(el, state); } });
</script>)")},
      {"/login.html", page(R"(<input id="u" aria-label="User"><input id="p" type="password" aria-label="Password">)")},
      {"/boxes.html", page(R"(<label><input type="checkbox" id="c"> Remember me</label>
<div role="switch" id="s" aria-checked="false" tabindex="0">Dark</div><script>
const sw = document.getElementById('s');
sw.onclick = () => sw.setAttribute('aria-checked', String(sw.getAttribute('aria-checked') !== 'true'));</script>
<div id="wrap"><input type="checkbox" id="hid" style="display:none"><label for="hid" id="terms">Accept terms</label></div>
<script>window.labelClicks = 0; document.getElementById('terms').addEventListener('click', () => labelClicks++);</script>)")},
      {"/sort.html", page(R"(<ul id="list"><li draggable="true" id="a">Alpha</li><li draggable="true" id="z">Zulu</li></ul>
<div id="bin" style="height:40px">Bin</div><p id="stuck" draggable="true">Stuck</p><script>
let dragged = null;
window.seen = [];
for (const t of ['dragstart', 'dragenter', 'dragover', 'drop', 'dragend'])
  document.addEventListener(t, (e) => seen.push(t + ':' + e.target.id));
document.getElementById('stuck').addEventListener('dragstart', (e) => e.preventDefault());
for (const li of document.querySelectorAll('li')) {
  li.addEventListener('dragstart', (e) => { dragged = li; e.dataTransfer.setData('text/plain', li.id); });
  li.addEventListener('dragover', (e) => e.preventDefault());
  li.addEventListener('drop', (e) => { e.preventDefault(); window.got = e.dataTransfer.getData('text/plain'); li.before(dragged); });
}</script>)")},
      {"/long.html", page(R"(<div id="v" style="height:200px;overflow:auto"><script>
for (let i = 0; i < 300; i++) document.write('<div style="height:20px">Item ' + i + '</div>');</script></div>)")},
      {"/editor.html", page(R"(<div id="ed" contenteditable="true" aria-label="Body"><p><br></p></div>
<input type="radio" name="r" id="r1" checked aria-label="One"><input type="radio" name="r" id="r2" aria-label="Two">
<input id="pw" type="password" aria-label="Secret"><button id="last">Last</button>)")},
      {"/virtual.html", page(R"(<div id="v" style="height:400px;overflow:auto"><div id="pad" style="position:relative"></div></div><script>
// Renders only the rows in view, on the list's scroll events.
const v = document.getElementById('v'), pad = document.getElementById('pad');
pad.style.height = (300 * 20) + 'px';
function draw() { const first = Math.floor(v.scrollTop / 20); pad.innerHTML = '';
  for (let i = first; i < Math.min(300, first + 22); i++) { const d = document.createElement('div');
    d.style.cssText = 'position:absolute;top:' + (i * 20) + 'px;height:20px'; d.textContent = 'Row ' + i; pad.appendChild(d); } }
v.addEventListener('scroll', draw); draw();</script>)")},
      {"/framed.html", page(R"(<iframe id="fr" src="/inside.html" title="Shop"
style="position:absolute;left:50px;top:60px;width:300px;height:200px;border:0"></iframe>)")},
      {"/inside.html", page(R"(<button id="ib" style="margin:0;width:100px;height:40px">Inside</button>)")},
      {"/mask.html", page(R"(<form id="f" onsubmit="event.preventDefault(); window.sent = (window.sent || 0) + 1">
<input id="spaced" aria-label="Card"><input id="upper" aria-label="Code"></form><script>
// Masks as pages write them: one groups digits with spaces, one changes the letters.
const spaced = document.getElementById('spaced'), upper = document.getElementById('upper');
spaced.addEventListener('input', () => { spaced.value = spaced.value.replace(/\s/g, '').replace(/(.{4})/g, '$1 ').trim(); });
upper.addEventListener('input', () => { upper.value = upper.value.toUpperCase(); });</script>)")},
      {"/zone.html", page(R"(<textarea id="t" aria-label="Notes"></textarea><div id="plain" style="height:40px">Plain</div><script>
window.dropped = [];
const t = document.getElementById('t');
t.addEventListener('dragover', (e) => e.preventDefault());
t.addEventListener('drop', (e) => { e.preventDefault(); dropped.push(e.dataTransfer.getData('text/plain') + '|' +
  e.dataTransfer.getData('text/html') + '|' + Array.from(e.dataTransfer.files).map((f) => f.name + ':' + f.size).join(',')); });
document.getElementById('plain').addEventListener('drop', () => dropped.push('plain'));</script>)")},
      {"/file.html", page(R"(<input type="file" id="f" accept="image/*"><input type="file" id="m" multiple>)")},
      {"/select.html", page(R"(<label>Country <select id="s"><option value="no">Norway</option><option value="se">Sweden</option></select></label>
<input id="combo" role="combobox" aria-expanded="false" aria-controls="lb" aria-autocomplete="list" aria-label="Land">
<ul id="lb" role="listbox" hidden></ul><script>
const names = ['Norway', 'Sweden', 'Denmark'], combo = document.getElementById('combo'), lb = document.getElementById('lb');
function show() { lb.innerHTML = ''; for (const n of names.filter((n) => n.toLowerCase().includes(combo.value.toLowerCase()))) {
  const li = document.createElement('li'); li.setAttribute('role', 'option'); li.textContent = n;
  li.onclick = () => { combo.value = n; lb.hidden = true; combo.setAttribute('aria-expanded', 'false'); }; lb.appendChild(li); }
  lb.hidden = false; combo.setAttribute('aria-expanded', 'true'); }
combo.addEventListener('click', show); combo.addEventListener('input', show);</script>)")},
  }};
  // Raised before each use, so the first request of a test has id 101. Ids must not repeat within
  // a test, because agent() finds its answer among all the collected bodies by id alone.
  int next_id_ = 100;

  // Runs one operation in two stages: the helper call only confirms that the request was queued,
  // and the result comes later as a message of type res with the same id. The inner op and args
  // travel as JSON text inside the outer args, hence the dump().
  Result<Json> agent(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    int id = ++next_id_;
    auto said = helper_call(tab, {{"n", kNonce}, {"id", id}, {"op", "agent"}, {"args", Json{{"op", op}, {"args", args}}.dump()}});
    // The helper's reply is itself JSON text, so the quotes are part of the expected string.
    // Anything else, or a failed call, ends here without waiting for an answer.
    if (!said || *said != "\"queued\"") return fail("not queued: " + (said ? *said : said.error()));
    // The closing comma stops a prefix match: id 101 must not be found in a body with id 1010. It
    // also means the id has to be followed by another member in the message.
    const std::string mark = "\"id\":" + std::to_string(id) + ",";
    std::optional<std::string> body;
    // Each round scans the whole of bodies_ again, so an answer that came in before the wait began
    // is found too.
    pump_until([&] {
      for (const auto& b : bodies_)
        if (b.find("\"t\":\"res\"") != std::string::npos && b.find(mark) != std::string::npos) body = b;
      return body.has_value();
    }, 15s);
    if (!body) return fail("no answer");
    auto res = Json::parse(*body);
    // An operation that fails in the page becomes a failed Result with the page's own message,
    // which is the text the error() checks compare.
    if (res["ok"] == true) return res["value"];
    return fail(res["error"].get<std::string>());
  }
  // For operations that must succeed. A failure is recorded but does not stop the test: the caller
  // gets a null Json and carries on.
  Json ok(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    auto r = agent(tab, op, args);
    EXPECT_TRUE(r.has_value()) << op << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  // The reverse of ok(): success is the failure here. It then returns an empty string, so a
  // comparison with the expected message fails as well.
  std::string error(const std::string& tab, const std::string& op, const Json& args = Json::object()) {
    auto r = agent(tab, op, args);
    EXPECT_FALSE(r.has_value()) << op << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }
  // Runs a script body in the page, so the script needs a return to give anything back. A failed
  // call gives null, the same as a script that returns null.
  Json value(const std::string& tab, const std::string& js) {
    auto r = call(tab, false, js, Json::object());
    return r ? Json::parse(*r) : Json();
  }
  // Reads the log and then empties it, so each call gives only the events since the previous one.
  // Calling it twice in a row for one action would lose the events on the second read; keep the
  // result in a variable to check it more than once.
  std::vector<std::string> log(const std::string& tab) {
    auto v = value(tab, "return window.log");
    auto out = v.is_array() ? v.get<std::vector<std::string>>() : std::vector<std::string>{};
    (void)call(tab, false, "window.log = []; return 0", Json::object());
    return out;
  }
};

TEST_F(AgentInput, ALeftClickSendsTheMouseSequenceAndARightClickEndsInAContextMenu) {
  const std::string tab = "bt00000000000301";
  open_tab(tab, server_.url("/button.html"));
  // The reply names the element by role and visible name, not by the selector that was passed.
  EXPECT_EQ(ok(tab, "click", {{"selector", "#b"}}), (Json{{"clicked", "button “Go”"}}));
  // Compared as a whole, so order matters as much as presence: the over and enter events come
  // first, then the move, the press, the release and last the click.
  const std::vector<std::string> left = {"pointerover b", "mouseover b",   "pointerenter b", "mouseenter b",
                                         "pointermove b", "mousemove b",   "pointerdown b",  "mousedown b",
                                         "pointerup b",   "mouseup b",     "click b"};
  EXPECT_EQ(log(tab), left);
  ok(tab, "click", {{"selector", "#b"}, {"button", "right"}});
  // The pointer is already on the button from the first click, so no enter events are expected
  // this time. The sequence ends in contextmenu, and neither click nor auxclick appears although
  // the log listens for both.
  const std::vector<std::string> right = {"pointerover b", "mouseover b", "pointermove b", "mousemove b",
                                          "pointerdown b", "mousedown b",
                                          "pointerup b",   "mouseup b",   "contextmenu b"};
  EXPECT_EQ(log(tab), right);
  // With both options given, double decides: two clicks are expected, not three.
  ok(tab, "click", {{"selector", "#b"}, {"double", true}, {"clickCount", 3}});
  auto dbl = log(tab);
  // The log adds the detail number to a click only when it is above 1. Counting the exact text
  // "click b" twice therefore also requires that neither click carries a higher detail, while the
  // closing dblclick does carry 2.
  EXPECT_EQ(std::count(dbl.begin(), dbl.end(), "click b"), 2) << ::testing::PrintToString(dbl);
  EXPECT_EQ(dbl.back(), "dblclick b 2");
  // A count without double sends no dblclick with detail 2; the count shows on the press instead,
  // as "mousedown b 3".
  ok(tab, "click", {{"selector", "#b"}, {"clickCount", 3}});
  auto three = log(tab);
  EXPECT_EQ(std::count(three.begin(), three.end(), "dblclick b 2"), 0);
  EXPECT_NE(std::find(three.begin(), three.end(), "mousedown b 3"), three.end()) << ::testing::PrintToString(three);
  host::close_view(tab);
}

TEST_F(AgentInput, APointOverASameSiteFrameClicksTheElementInsideIt) {
  const std::string tab = "bt00000000000333";
  open_tab(tab, server_.url("/framed.html"));
  // The frame loads on its own after the outer page, so the click has to wait until the button
  // exists in it. Reading contentDocument works because both pages come from the same server.
  pump_until([&] { return value(tab, "return !!document.getElementById('fr').contentDocument?.getElementById('ib')") == true; }, 10s);
  // The frame starts at (50, 60) and its body's margin puts the button 8 px further in; numbers
  // given as text count as numbers.
  auto r = ok(tab, "click", {{"at", {{"x", "70"}, {"y", 80}}}});
  // The button covers x 58 to 158 and y 68 to 108 in the outer page, so (70, 80) falls on it.
  EXPECT_EQ(r["clicked"], "button “Inside”") << r.dump();
  // The events happen in the frame's document, so they are in the frame's log and not in the one
  // log() reads.
  auto inner = value(tab, "return document.getElementById('fr').contentWindow.log");
  EXPECT_NE(std::find(inner.begin(), inner.end(), "click ib"), inner.end()) << inner.dump();
  EXPECT_EQ(error(tab, "click", {{"at", {{"x", "left"}, {"y", 80}}}}), "at is {x, y}: CSS px of the visible page");
  // Columns run from 0 to innerWidth - 1, so x equal to the width is the first one outside. This
  // tests the exact edge, while y stays inside the page.
  auto width = value(tab, "return innerWidth").get<int>();
  auto outside = error(tab, "click", {{"at", {{"x", width}, {"y", 80}}}});
  // Only the start of the message is compared, since what follows depends on the size of the view.
  EXPECT_TRUE(outside.starts_with("(" + std::to_string(width) + ", 80) is outside the visible page (")) << outside;
  host::close_view(tab);
}

TEST_F(AgentInput, ACoveredButtonIsRefusedUnlessForced) {
  const std::string tab = "bt00000000000302";
  open_tab(tab, server_.url("/covered.html"));
  EXPECT_EQ(error(tab, "click", {{"selector", "#b"}}),
            "button “Pay” is covered by div “Cookies?” — close or move it first (or pass force: true)");
  // The refusal comes before any event is sent. The cover has an id as well, so even a pointer
  // move over it would have shown up here.
  EXPECT_TRUE(log(tab).empty());
  ok(tab, "click", {{"selector", "#b"}, {"force", true}});
  // Forced, the click goes to the button itself and not to the element on top at that point.
  auto l = log(tab);
  EXPECT_NE(std::find(l.begin(), l.end(), "click b"), l.end());
  host::close_view(tab);
}

TEST_F(AgentInput, EnterSubmitsAFormOnceAndChordsCarryTheirModifiers) {
  const std::string tab = "bt00000000000303";
  open_tab(tab, server_.url("/form.html"));
  auto r = ok(tab, "press", {{"selector", "#q"}, {"key", "Enter"}});
  EXPECT_EQ(r["pressed"], "Enter");
  EXPECT_EQ(value(tab, "return window.sent || 0"), 1);
  // The submit falls between keydown and keyup, and no keypress is expected for Enter. The form
  // has no submit button, so the key is what submits it.
  EXPECT_EQ(log(tab), (std::vector<std::string>{"keydown q Enter", "submit f", "keyup q Enter"}));
  // One chord with the exact events it must log, in order, and the text the field must hold
  // afterwards.
  struct Case {
    const char* chord;
    std::vector<std::string> events;
    const char* value;
  };
  // In "Shift++" the first plus separates and the second is the key. The Space entries end in two
  // blanks, one written by the log as a separator and one that is the key itself. Meta+Enter must
  // neither type anything nor submit the form.
  const Case cases[] = {
      {"Shift++", {"keydown q + shift", "keypress q + shift", "keyup q + shift"}, "+"},
      {"Meta+Enter", {"keydown q Enter meta", "keyup q Enter meta"}, ""},
      {"Space", {"keydown q  ", "keypress q  ", "keyup q  "}, " "},
      {"x", {"keydown q x", "keypress q x", "keyup q x"}, "x"},
  };
  // Every case starts from an empty field, otherwise the text of the case before would be part of
  // the value compared. The log needs no reset, as reading it empties it.
  for (const auto& c : cases) {
    (void)call(tab, false, "document.getElementById('q').value = ''; return 0", Json::object());
    ok(tab, "press", {{"selector", "#q"}, {"key", c.chord}});
    EXPECT_EQ(log(tab), c.events) << c.chord;
    EXPECT_EQ(value(tab, "return document.getElementById('q').value"), c.value) << c.chord;
  }
  (void)call(tab, false, "document.getElementById('q').value = ''; return 0", Json::object());
  // The repeat covers the list as a whole, giving a b a b and not a a b b.
  auto rep = ok(tab, "press", {{"selector", "#q"}, {"keys", {"a", "b"}}, {"repeat", 2}});
  EXPECT_EQ(rep["pressed"], (Json{"a", "b", "a", "b"}));
  EXPECT_EQ(value(tab, "return document.getElementById('q').value"), "abab");
  // An empty list of keys is no error; it presses nothing and says so.
  EXPECT_EQ(ok(tab, "press", {{"keys", Json::array()}})["pressed"], Json::array());
  // Typing with submit presses Enter once the field holds the text.
  auto typed = ok(tab, "type", {{"selector", "#q"}, {"value", "kivo"}, {"submit", true}});
  EXPECT_EQ(typed["submitted"], "Enter") << typed.dump();
  // One submit from the first Enter plus one from this typing makes 2, so this also shows that the
  // Meta+Enter case added none.
  EXPECT_EQ(value(tab, "return window.sent"), 2);
  host::close_view(tab);
}

TEST_F(AgentInput, TypingReachesAControlledFieldAndAPasswordNeedsPermission) {
  const std::string tab = "bt00000000000304";
  open_tab(tab, server_.url("/react.html"));
  auto r = ok(tab, "type", {{"selector", "#r"}, {"value", "héllo"}});
  // The page's own setter ignores the value it is given and writes back its state, which changes
  // only on an input event. A plain el.value = "héllo" would thus leave the field empty. The text
  // must go in through the prototype's setter, followed by an input event, for matched to be true.
  EXPECT_EQ(r["matched"], true) << r.dump();
  EXPECT_EQ(r["value"], "héllo");
  EXPECT_EQ(r["mode"], "value");
  host::close_view(tab);

  const std::string login = "bt00000000000305";
  open_tab(login, server_.url("/login.html"));
  // Shared by two checks below, one for typing straight into the field and one for a key that
  // would land there after a Tab.
  const std::string refusal =
      "textbox “Password” is a password field: kivo does not let agents type passwords (only in clean sessions, for "
      "testing) — ask the user to sign in with browser.handoff {message: \"Sign in, then press Done\"}";
  EXPECT_EQ(error(login, "type", {{"selector", "#p"}, {"value", "hunter22"}}), refusal);
  // Confirms that the refusal came before anything was written, not after.
  EXPECT_EQ(value(login, "return document.getElementById('p').value"), "");
  auto ok_pw = ok(login, "type", {{"selector", "#p"}, {"value", "hunter22"}, {"passwordOk", true}});
  // Even when typing is allowed, the answer shows a placeholder. The next check searches the whole
  // answer, so the password may not turn up in another member either.
  EXPECT_EQ(ok_pw["value"], "(password)");
  EXPECT_EQ(ok_pw.dump().find("hunter22"), std::string::npos);
  // A Tab that moves onto the password field stops the next typing key there.
  EXPECT_EQ(error(login, "press", {{"selector", "#u"}, {"keys", {"Tab", "x"}}}), refusal + " (pressed Tab before it)");
  host::close_view(login);
}

TEST_F(AgentInput, ChecksReadTheStateBackAndADragDropsOnASortableList) {
  const std::string tab = "bt00000000000306";
  open_tab(tab, server_.url("/boxes.html"));
  EXPECT_EQ(ok(tab, "check", {{"selector", "#c"}, {"checked", true}}), (Json{{"checked", true}}));
  // A switch made of a div has no checked property; its state is aria-checked, which the page's
  // click handler flips.
  EXPECT_EQ(ok(tab, "check", {{"selector", "#s"}, {"checked", true}}), (Json{{"checked", true}}));
  EXPECT_EQ(value(tab, "return document.getElementById('s').getAttribute('aria-checked')"), "true");
  // A wrapper round a hidden native box and its shown label: the box inside is found and its
  // label clicked, as a user would; a box already in the wanted state is not clicked again.
  EXPECT_EQ(ok(tab, "check", {{"selector", "#wrap"}, {"checked", true}}), (Json{{"checked", true}}));
  // The label stands beside the box and not around it, so the click it passes on to the box does
  // not bubble back through the label. One click by the agent is counted exactly once.
  EXPECT_EQ(value(tab, "return [document.getElementById('hid').checked, labelClicks]"), (Json{true, 1}));
  EXPECT_EQ(ok(tab, "check", {{"selector", "#wrap"}, {"checked", true}}), (Json{{"checked", true}}));
  EXPECT_EQ(value(tab, "return labelClicks"), 1);
  host::close_view(tab);

  const std::string sort = "bt00000000000307";
  open_tab(sort, server_.url("/sort.html"));
  auto d = ok(sort, "dnd", {{"from", {{"selector", "#z"}}}, {"to", {{"selector", "#a"}}}});
  // The list item cancels dragover, which is what allows a drop. Its drop handler then puts the
  // dragged item before the target, turning a,z into z,a.
  EXPECT_EQ(d["dropped"], true) << d.dump();
  EXPECT_EQ(value(sort, "return [...document.querySelectorAll('li')].map((l) => l.id).join()"), "z,a");
  // The page sets this text in dragstart and reads it back in drop, so both events have to share
  // one data transfer.
  EXPECT_EQ(value(sort, "return window.got"), "z");
  // The whole sequence is compared: one dragenter and one dragover on the target, then the drop,
  // and dragend goes back to the source.
  EXPECT_EQ(value(sort, "return seen.join()"), "dragstart:z,dragenter:a,dragover:a,drop:a,dragend:z");
  // A zone that does not accept the dragover gets no drop; the source still hears the end.
  // With both `to` and a point, `to` names the target.
  value(sort, "seen = []; return 1");
  auto none = ok(sort, "dnd", {{"from", {{"selector", "#a"}}}, {"to", {{"selector", "#bin"}}}, {"x", 1}, {"y", 1}});
  EXPECT_EQ(none, (Json{{"dropped", false}, {"from", "listitem “Alpha”"}, {"to", "div “Bin”"}})) << none.dump();
  EXPECT_EQ(value(sort, "return seen.join()"), "dragstart:a,dragenter:bin,dragover:bin,dragend:a");
  // A page that cancels the start hears nothing more.
  value(sort, "seen = []; return 1");
  // A cancelled dragstart is reported as a result with a reason, not as an error. Not even dragend
  // follows, because no drag ever began.
  EXPECT_EQ(ok(sort, "dnd", {{"from", {{"selector", "#stuck"}}}, {"to", {{"selector", "#bin"}}}}),
            (Json{{"dropped", false}, {"why", "the page cancelled the drag"}}));
  EXPECT_EQ(value(sort, "return seen.join()"), "dragstart:stuck");
  // The point lies far outside the page, so no element is there to drop on. Unlike a zone that
  // declines, this is an error.
  EXPECT_EQ(error(sort, "dnd", {{"from", {{"selector", "#a"}}}, {"x", 5000}, {"y", 5000}}), "nothing at the drop point");
  // A point needs both coordinates; x alone counts as no target at all.
  EXPECT_EQ(error(sort, "dnd", {{"from", {{"selector", "#a"}}}, {"x", 5}}),
            "pass to (a ref / selector) or x and y (CSS pixels of the page)");
  host::close_view(sort);
}

TEST_F(AgentInput, ScrollFindsAnItemOfAListAndFilesReachAFileInput) {
  const std::string tab = "bt00000000000308";
  // 300 rows of 20 px in a box 200 px high: 6000 px of content, all of it in the document from the
  // start.
  open_tab(tab, server_.url("/long.html"));
  auto r = ok(tab, "scroll", {{"selector", "#v"}, {"until", {{"text", "Item 150"}}}, {"maxSteps", 100}});
  // Rendered already: found without a step (a list that renders only what is in view is
  // searched step by step, in the real window's test).
  EXPECT_TRUE(r["found"].is_string()) << r.dump();
  EXPECT_EQ(r["name"], "Item 150");
  EXPECT_EQ(r["steps"], 0);
  auto top = ok(tab, "scroll", {{"selector", "#v"}, {"to", "top"}});
  EXPECT_EQ(top["atStart"], true) << top.dump();
  // A negative distance means the list moved up. That holds only because the search before it left
  // the list scrolled down at Item 150.
  EXPECT_LT(top["scrolled"].get<int>(), 0);
  EXPECT_TRUE(top["container"].is_string());
  // The list has 0 to 299, so Item 999 is never found. Searching towards the top from the top ends
  // at once, and the hint then blames the end of the list and not the step limit.
  auto few = ok(tab, "scroll", {{"selector", "#v"}, {"until", {{"text", "Item 999"}}}, {"maxSteps", 2}, {"to", "top"}});
  EXPECT_EQ(few["found"], nullptr);
  EXPECT_EQ(few["atStart"], true);
  EXPECT_EQ(few["hint"], "reached the end of the list without finding it");
  // Without a direction the search goes down, where three steps do not reach the end of 6000 px.
  // The hint therefore names maxSteps, so a caller can tell "not there" from "not searched far
  // enough".
  auto capped = ok(tab, "scroll", {{"selector", "#v"}, {"until", {{"text", "Item 999"}}}, {"maxSteps", 3}});
  EXPECT_EQ(capped["found"], nullptr);
  EXPECT_EQ(capped["steps"], 3);
  EXPECT_EQ(capped["hint"], "not found after 3 steps (maxSteps)") << capped.dump();
  host::close_view(tab);

  // Where nothing scrolls, a distance moves nothing: without a container the answer says how
  // to name one; a named container that cannot scroll answers the same without the hint.
  const std::string flat = "bt00000000000330";
  open_tab(flat, server_.url("/button.html"));
  auto still = ok(flat, "scroll", {{"dy", 300}});
  EXPECT_EQ(still["scrolled"], 0) << still.dump();
  EXPECT_EQ(still["container"], nullptr);
  EXPECT_EQ(still["hint"], "nothing moved: this part does not scroll — pass container (a [scrollable] ref from the snapshot)");
  auto button = ok(flat, "find", {{"query", "Go"}})["matches"][0]["ref"];
  // Stops the test if there is no ref, since the next call needs one to name its container.
  ASSERT_TRUE(button.is_string());
  auto named = ok(flat, "scroll", {{"container", button}, {"dy", 300}});
  EXPECT_EQ(named["scrolled"], 0) << named.dump();
  EXPECT_FALSE(named.contains("hint")) << named.dump();
  host::close_view(flat);

  const std::string files = "bt00000000000309";
  open_tab(files, server_.url("/file.html"));
  Json pdf = {{"name", "a.pdf"}, {"type", "application/pdf"}, {"b64", "aGk="}, {"modified", 0}};
  auto set = ok(files, "setFiles", {{"selector", "#f"}, {"files", {pdf}}});
  EXPECT_EQ(set["files"], (Json{"a.pdf"}));
  // The input accepts images only, yet the PDF is still set: the accept list leads to a note in
  // the answer, not to a refusal.
  EXPECT_EQ(set["notAccepted"], (Json{"a.pdf"}));
  // The base64 text is four characters long and the file two bytes, so the page gets the decoded
  // content.
  EXPECT_EQ(value(files, "return document.getElementById('f').files[0].size"), 2);
  // The first input lacks the multiple attribute, so two files are refused rather than cut down to
  // one.
  EXPECT_EQ(error(files, "setFiles", {{"selector", "#f"}, {"files", {pdf, pdf}}}), "this file input takes one file (got 2)");
  host::close_view(files);
}

TEST_F(AgentInput, APageThatRewritesTheTypedTextIsToldApartFromOneThatOnlySpacesIt) {
  const std::string tab = "bt00000000000332";
  open_tab(tab, server_.url("/mask.html"));
  auto spaced = ok(tab, "type", {{"selector", "#spaced"}, {"value", "12345678"}, {"submit", true}});
  // The page regroups 12345678 into "1234 5678". A difference in spaces alone still counts as a
  // match, so the Enter that was asked for goes ahead.
  EXPECT_EQ(spaced["matched"], true) << spaced.dump();
  EXPECT_EQ(spaced["value"], "1234 5678");
  EXPECT_EQ(spaced["submitted"], "Enter");
  EXPECT_EQ(value(tab, "return window.sent"), 1);
  auto upper = ok(tab, "type", {{"selector", "#upper"}, {"value", "abc"}, {"submit", true}});
  // A change of letter case is a real difference. Enter is then held back, so the form is not sent
  // with text nobody typed, and the count of submits stays at 1 below.
  EXPECT_EQ(upper["matched"], false) << upper.dump();
  EXPECT_EQ(upper["value"], "ABC");
  EXPECT_EQ(upper["submitted"], false);
  EXPECT_EQ(upper["hint"], "not submitted: the field holds something else than what was typed (the page changed or refused it) — "
                           "read it back with browser.inspect, fix it, then browser.press Enter");
  EXPECT_EQ(value(tab, "return window.sent"), 1);
  auto plain = ok(tab, "type", {{"selector", "#upper"}, {"value", "xyz"}});
  // The submitted member appears only when submit was asked for, and the hint is worded without
  // it.
  EXPECT_FALSE(plain.contains("submitted")) << plain.dump();
  EXPECT_EQ(plain["hint"], "the field holds something else than what was typed (the page changed or refused it): read it back "
                           "with browser.inspect, or type again");
  // Appending compares only the end of what the field holds.
  auto more = ok(tab, "type", {{"selector", "#spaced"}, {"value", "90"}, {"clear", false}});
  EXPECT_EQ(more["matched"], true) << more.dump();
  // The field holds "1234 5678", the new digits make it "1234 567890", and the page's mask
  // regroups that into three parts. The end, "90", is what matched refers to.
  EXPECT_EQ(more["value"], "1234 5678 90");
  host::close_view(tab);
}

TEST_F(AgentInput, ADropReachesAZoneThatTakesItAndNoneThatDoesNot) {
  const std::string tab = "bt00000000000331";
  open_tab(tab, server_.url("/zone.html"));
  Json note = {{"name", "n.txt"}, {"type", "text/plain"}, {"b64", "aGk="}, {"modified", 0}};
  auto taken = ok(tab, "drop", {{"selector", "#t"}, {"data", "hello"}, {"html", "<b>hi</b>"}, {"files", {note}}});
  EXPECT_EQ(taken, (Json{{"dropped", true}, {"target", "textbox “Notes”"}})) << taken.dump();
  // The page writes one entry per drop, as text, HTML and files with their sizes. A single entry
  // shows that all three kinds arrived in the same event.
  EXPECT_EQ(value(tab, "return window.dropped"), (Json{"hello|<b>hi</b>|n.txt:2"}));
  // No dragover handler cancelled the drag: no drop event, and the answer says why.
  auto refused = ok(tab, "drop", {{"selector", "#plain"}, {"data", "x"}, {"html", nullptr}, {"files", Json::array()}});
  EXPECT_EQ(refused["dropped"], false);
  EXPECT_EQ(refused["why"], "the element did not accept the drag (no dragover handler cancelled it)");
  // The plain element does listen for drop and would have added a second entry, so 1 proves that
  // no event reached it.
  EXPECT_EQ(value(tab, "return window.dropped.length"), 1);
  host::close_view(tab);
}

TEST_F(AgentInput, ANativeSelectIsSetInOneCallAndAFilteringComboboxShowsItsOptions) {
  const std::string tab = "bt00000000000310";
  open_tab(tab, server_.url("/select.html"));
  EXPECT_EQ(ok(tab, "choosePlan", {{"selector", "#s"}})["kind"], "native");
  // The option is asked for by its visible label, and the answer gives its value attribute.
  EXPECT_EQ(ok(tab, "select", {{"selector", "#s"}, {"values", {"Sweden"}}}), (Json{{"selected", {"se"}}}));
  EXPECT_EQ(error(tab, "select", {{"selector", "#s"}, {"values", {"Finland"}}}),
            R"(no option "Finland" in combobox “Country” (options: "Norway", "Sweden"))");
  auto plan = ok(tab, "choosePlan", {{"selector", "#combo"}});
  EXPECT_EQ(plan["kind"], "combobox");
  EXPECT_EQ(plan["editable"], true);
  EXPECT_EQ(plan["expanded"], false);
  // The page fills its list only on click or input, so the combobox must be opened before its
  // options can be looked up.
  ok(tab, "click", {{"selector", "#combo"}});
  auto found = ok(tab, "chooseFind", {{"selector", "#combo"}, {"values", {"nor"}}});
  // The next line reads the first entry, so the test stops here if there is not exactly one.
  ASSERT_EQ(found["found"].size(), 1u) << found.dump();
  EXPECT_EQ(found["found"][0]["name"], "Norway");
  // "nor" finds Norway although case and length differ. All three names are still available
  // because the lookup types nothing into the field, and the page filters by the field's text.
  EXPECT_EQ(found["available"], (Json{"Norway", "Sweden", "Denmark"}));
  EXPECT_EQ(ok(tab, "fieldKind", {{"selector", "#combo"}})["kind"], "combobox");
  EXPECT_EQ(ok(tab, "fieldKind", {{"selector", "#s"}})["kind"], "select");
  host::close_view(tab);
}

TEST_F(AgentInput, AVirtualListInATabOffScreenRendersAsItIsScrolled) {
  // The view of this test is not on screen: the engine fires no scroll events there, so the
  // script sends one after each step.
  const std::string tab = "bt00000000000312";
  open_tab(tab, server_.url("/virtual.html"));
  auto r = ok(tab, "scroll", {{"selector", "#v"}, {"until", {{"text", "Row 60"}}}, {"maxSteps", 10}});
  EXPECT_TRUE(r["found"].is_string()) << r.dump();
  EXPECT_EQ(r["name"], "Row 60");
  // The page draws 22 rows from the first one in view, so Row 60 exists only once the list has
  // scrolled (60 - 21) * 20 = 780 px. Finding it in two steps would take 390 px each or more; at
  // least three shows that the list is walked in smaller steps.
  EXPECT_GE(r["steps"].get<int>(), 3) << r.dump();
  host::close_view(tab);
}

TEST_F(AgentInput, EditorsTakeTextThroughEditingAndTabWrapsAround) {
  const std::string tab = "bt00000000000311";
  open_tab(tab, server_.url("/editor.html"));
  auto typed = ok(tab, "type", {{"selector", "#ed"}, {"value", "Dear team"}});
  EXPECT_EQ(typed["mode"], "execCommand") << typed.dump();
  EXPECT_EQ(typed["matched"], true);
  // The text must land inside the paragraph the editor already had, not replace it or sit beside
  // it.
  EXPECT_EQ(value(tab, "return document.querySelector('#ed p').textContent"), "Dear team");
  auto more = ok(tab, "type", {{"selector", "#ed"}, {"value", " and all"}, {"clear", false}});
  EXPECT_EQ(more["matched"], true) << more.dump();
  auto radio = ok(tab, "check", {{"selector", "#r1"}, {"checked", false}});
  // A click cannot uncheck a radio button, so the state read back is still true. The answer
  // reports that real state with a hint instead of claiming the one asked for.
  EXPECT_EQ(radio["checked"], true);
  EXPECT_EQ(radio["hint"], "the page did not change the state (it handles the click differently): try browser.click on its visible part");
  ok(tab, "press", {{"selector", "#last"}, {"key", "Tab"}});
  // The button is the last element that takes focus, so Tab goes round to the first, the editor.
  EXPECT_EQ(value(tab, "return document.activeElement.id"), "ed");
  // Without a selector the keys go to the element that has the focus, here the editor left focused
  // by the Tab before. Going back from the first element wraps to the last.
  ok(tab, "press", {{"key", "Shift+Tab"}});
  EXPECT_EQ(value(tab, "return document.activeElement.id"), "last");
  // Dropping text is another way to fill a field, so the password rule holds here as it does for
  // typing.
  EXPECT_NE(error(tab, "drop", {{"selector", "#pw"}, {"data", "hunter22"}, {"files", Json::array()}}).find("is a password field"),
            std::string::npos);
  // With no text, HTML or files there is nothing to keep out of the field, so this is an ordinary
  // drop that was not accepted and not an error.
  EXPECT_EQ(ok(tab, "drop", {{"selector", "#pw"}, {"data", nullptr}, {"html", nullptr}, {"files", Json::array()}})["dropped"], false);
  host::close_view(tab);
}

}  // namespace
}  // namespace kivo::test
