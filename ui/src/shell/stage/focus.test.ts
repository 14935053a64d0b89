import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshStage } from "./fixtures";
import {
  beginAgentAction,
  agentActionRunning,
  blockNativeMenu,
  focusLost,
  getFocusOwner,
  isViewAttended,
  subscribeFocusOwner,
  dialogMayTakeFocus,
  inTransientLayer,
  isIntentKey,
  isTextEntry,
  kindOf,
  locate,
  nativeMenuAllowed,
  noteUserIntent,
  resetFocusModel,
  setFocusOwner,
  useFocusOwner,
  usable,
} from "./focus";
import { useStage } from "./store";

function html(markup: string): void {
  document.body.innerHTML = markup;
}
const $ = (sel: string) => document.querySelector(sel)!;

beforeEach(() => {
  freshStage();
  resetFocusModel();
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("classification", () => {
  it.each([
    ['<input id="x" type="text">', true],
    ['<input id="x" type="checkbox">', false],
    ['<input id="x">', true],
    ['<textarea id="x"></textarea>', true],
    ['<div contenteditable="true"><span id="x">a</span></div>', true],
    ['<div contenteditable="false"><span id="x">a</span></div>', false],
    ['<button id="x">b</button>', false],
  ])("isTextEntry %s", (m, want) => {
    html(m);
    expect(isTextEntry($("#x"))).toBe(want);
  });

  it.each([
    ['<div class="xterm"><textarea id="x"></textarea></div>', "terminal"],
    ['<div data-focus-kind="editor"><div id="x"></div></div>', "editor"],
    ['<input id="x">', "text"],
    ['<div aria-roledescription="board"><button id="x"></button></div>', "board"],
    ['<button id="x"></button>', "other"],
  ])("kindOf %s", (m, want) => {
    html(m);
    expect(kindOf($("#x"))).toBe(want);
  });

  it("a non-modal dialog inside a view body is not a transient layer", () => {
    html(
      '<div data-app-body="files"><div role="dialog"><button id="a"></button></div></div><div role="dialog"><button id="b"></button></div><div role="menu"><button id="c"></button></div>',
    );
    expect(inTransientLayer($("#a"))).toBe(false);
    expect(inTransientLayer($("#b"))).toBe(true);
    expect(inTransientLayer($("#c"))).toBe(true);
  });

  it.each([
    ["a non-modal alert dialog inside a view body is part of the view", '<div data-app-body="files"><div role="alertdialog"><button id="x"></button></div></div>', false],
    ["a modal alert dialog inside a view body is a transient layer", '<div data-app-body="files"><div role="alertdialog" aria-modal="true"><button id="x"></button></div></div>', true],
    ["a modal dialog inside a view body is a transient layer", '<div data-app-body="files"><div role="dialog" aria-modal="true"><button id="x"></button></div></div>', true],
    ["an alert dialog outside the views is a transient layer", '<div role="alertdialog"><button id="x"></button></div>', true],
    ["a menu inside a view body is a transient layer", '<div data-app-body="files"><div role="menu"><button id="x"></button></div></div>', true],
    ["a popover inside a view body is a transient layer", '<div data-app-body="files"><div data-popover><button id="x"></button></div></div>', true],
  ])("%s", (_name, markup, want) => {
    html(markup);
    expect(inTransientLayer($("#x"))).toBe(want);
  });

  it("locates focus on the stage, in the panel and in the dock", () => {
    const f = useStage.getState().addView("files")!;
    useStage.getState().addPanelView("terminal");
    const panel = useStage.getState().panel!;
    html(
      `<section data-view-frame="${f}"><div data-view-header="${f}"><button id="h"></button></div></section>` +
        `<div data-app-body="${f}"><input id="s"></div><div data-app-body="${panel}"><input id="p"></div>` +
        '<nav data-dock><button id="d"></button></nav><button id="n"></button>',
    );
    expect(locate($("#h"))).toEqual({ area: "stage", viewId: f });
    expect(locate($("#s"))).toEqual({ area: "stage", viewId: f });
    expect(locate($("#p"))).toEqual({ area: "panel", viewId: panel });
    expect(locate($("#d"))).toEqual({ area: "chrome", viewId: null });
    expect(locate($("#n"))).toEqual({ area: "none", viewId: null });
    expect(locate(document.body)).toEqual({ area: "none", viewId: null });
  });
});

describe("intent", () => {
  it("Tab in an input counts as intent; letters in a terminal do not", () => {
    html('<input id="i"><div class="xterm"><textarea id="t"></textarea></div><div id="d"></div>');
    expect(isIntentKey({ key: "Tab", target: $("#i") })).toBe(true);
    expect(isIntentKey({ key: "a", target: $("#t") })).toBe(false);
    expect(isIntentKey({ key: "Shift", target: $("#d") })).toBe(false);
    expect(isIntentKey({ key: "Enter", target: $("#d") })).toBe(true);
  });

  it("a dialog opened while the user types in a terminal does not take focus, unless the user just acted on that view", () => {
    const f = useStage.getState().addView("terminal")!;
    html(`<div data-app-body="${f}"><div class="xterm"><textarea id="t"></textarea></div></div>`);
    ($("#t") as HTMLElement).focus();
    expect(dialogMayTakeFocus(f)).toBe(false);
    noteUserIntent({ views: [f] });
    expect(dialogMayTakeFocus(f)).toBe(true);
    expect(dialogMayTakeFocus("other")).toBe(false);
  });

  it("without window focus nothing may take focus", () => {
    setFocusOwner({ ...useFocusOwner.getState(), windowFocused: false });
    expect(dialogMayTakeFocus()).toBe(false);
  });

  it("an agent action's end function counts once", () => {
    const end = beginAgentAction();
    expect(agentActionRunning()).toBe(true);
    end();
    end();
    expect(agentActionRunning()).toBe(false);
  });

  it("the owner store is replaced only when a field changes", () => {
    const before = useFocusOwner.getState();
    setFocusOwner({ ...before });
    expect(useFocusOwner.getState()).toBe(before);
    setFocusOwner({ ...before, area: "stage" });
    expect(useFocusOwner.getState()).not.toBe(before);
  });
});

describe("context menu policy", () => {
  it.each([
    ['<a href="#"><span id="x">l</span></a>', false],
    ['<div data-native-menu><span id="x">l</span></div>', true],
    ['<img id="x">', true],
    ['<input id="x">', true],
    ['<div id="x">text</div>', false],
  ])("%s", (m, want) => {
    html(m);
    expect(nativeMenuAllowed({ target: $("#x") })).toBe(want);
  });

  describe("with some of the element's text selected", () => {
    afterEach(() => vi.restoreAllMocks());
    // The selected word is drawn at x 10..40, y 0..16.
    const selectWord = () => {
      html('<div id="x">one <b id="w">two</b> three</div>');
      const range = document.createRange();
      range.selectNodeContents($("#w"));
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
      vi.spyOn(Range.prototype, "getClientRects").mockReturnValue([new DOMRect(10, 0, 30, 16)] as unknown as DOMRectList);
    };
    it.each([
      ["over the selected text", { clientX: 20, clientY: 8 }, true],
      ["beside it in the same element", { clientX: 200, clientY: 8 }, false],
      ["without coordinates, the selection lying in the target", {}, true],
    ])("%s", (_name, at, want) => {
      selectWord();
      expect(nativeMenuAllowed({ target: $("#x"), ...at })).toBe(want);
    });
  });
});

describe("usable", () => {
  afterEach(() => vi.restoreAllMocks());
  const box = [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  const none = [] as unknown as DOMRectList;
  it.each([
    ["laid out, with a box", true, true, true],
    ["laid out, hidden by a style sheet (no box)", true, false, false],
    ["a document without layout", false, false, true],
  ])("%s", (_name, layout, hasBox, want) => {
    html('<div class="hidden"><button id="x">b</button></div>');
    const el = $("#x");
    vi.spyOn(Element.prototype, "getClientRects").mockImplementation(function (this: Element) {
      if (this === document.documentElement) return layout ? box : none;
      return this === el && hasBox ? box : none;
    });
    expect(usable(el)).toBe(want);
    expect(focusLost(el)).toBe(!want);
  });
});

describe("blocking the browser's menu", () => {
  it.each([
    ["a plain element", '<div id="host"><span id="x">l</span></div>', false, true],
    ["an image", '<div id="host"><img id="x"></div>', false, false],
    ["a text field", '<div id="host"><input id="x"></div>', false, false],
    ["an event handled already", '<div id="host"><span id="x">l</span></div>', true, true],
  ])("%s", (_name, markup, handled, prevented) => {
    html(markup);
    const off = blockNativeMenu($("#host"));
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    if (handled) e.preventDefault();
    $("#x").dispatchEvent(e);
    expect(e.defaultPrevented).toBe(prevented);
    off();
    const again = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    $("#x").dispatchEvent(again);
    expect(again.defaultPrevented).toBe(false);
  });
});

describe("the owner's queries", () => {
  it("tells subscribers of a new owner and says which view is attended", () => {
    const seen: (string | null)[] = [];
    const off = subscribeFocusOwner((o) => seen.push(o.viewId));
    setFocusOwner({ windowFocused: true, area: "stage", viewId: "files", kind: "text" });
    setFocusOwner({ windowFocused: true, area: "stage", viewId: "files", kind: "text" });
    expect(seen).toEqual(["files"]);
    expect(getFocusOwner().viewId).toBe("files");
    expect(isViewAttended("files")).toBe(true);
    expect(isViewAttended("boards")).toBe(false);
    setFocusOwner({ windowFocused: false, area: "stage", viewId: "files", kind: "text" });
    expect(isViewAttended("files")).toBe(false);
    off();
  });
});
