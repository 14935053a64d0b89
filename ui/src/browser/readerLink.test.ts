import { describe, expect, it, vi } from "vitest";
import { readerLink } from "./ReaderView";

describe("a click in the reader view", () => {
  const view = document.createElement("div");
  view.innerHTML = `<p><a href="https://a.test/x"><b id="in">bold link</b></a> <a href="HTTP://b.test/">caps</a>
    <a href="file:///tmp/f.txt">file</a> <a href="javascript:alert(1)">script</a> <a href="#top">anchor</a> <span id="text">text</span></p>`;
  const outside = document.createElement("a");
  outside.href = "https://out.test/";
  document.body.append(view, outside);
  const click = (target: Element, button = 0, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}) => {
    const e = { button, target, ctrlKey: !!mods.ctrlKey, metaKey: !!mods.metaKey, preventDefault: vi.fn(), stopPropagation: vi.fn() };
    const opened: [string, boolean][] = [];
    const took = readerLink(e, view, (url, newTab) => void opened.push([url, newTab]));
    return { took, opened, stopped: e.preventDefault.mock.calls.length + e.stopPropagation.mock.calls.length };
  };
  const link = (text: string) => [...view.querySelectorAll("a")].find((a) => a.textContent === text)!;

  it.each([
    ["the main button on an element inside a link", () => click(view.querySelector("#in")!), [["https://a.test/x", false]]],
    ["the middle button, for a new tab", () => click(link("caps"), 1), [["HTTP://b.test/", true]]],
    ["Ctrl with the main button, for a new tab", () => click(link("file"), 0, { ctrlKey: true }), [["file:///tmp/f.txt", true]]],
    ["a script address", () => click(link("script")), []],
    ["an anchor", () => click(link("anchor")), []],
    ["plain text", () => click(view.querySelector("#text")!), []],
    ["the right button", () => click(link("caps"), 2), []],
    ["a link outside the view", () => click(outside), []],
  ])("%s", (_name, run, want) => {
    const { took, opened, stopped } = run();
    expect(opened).toEqual(want);
    expect(took).toBe(want.length > 0);
    expect(stopped).toBe(want.length > 0 ? 2 : 0);
  });
});
