import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { firstOverflowing, HeaderOverflow, measureOverflow, overflowIcon, overflowLabel } from "./HeaderOverflow";

afterEach(() => cleanup());

describe("which buttons overflow", () => {
  const cases: [string, number, number[], number][] = [
    ["all fit", 200, [40, 80, 120], -1],
    ["the third passes the edge", 100, [40, 80, 120], 2],
    ["half a pixel past the edge is rounding, not overflow", 120, [40, 80, 120.4], -1],
    ["none fit", 10, [40, 80], 0],
    ["no buttons", 100, [], -1],
  ];
  for (const [name, limit, rights, want] of cases) it(name, () => expect(firstOverflowing(limit, rights)).toBe(want));
});

describe("the entry text of a hidden button", () => {
  const make = (attrs: Record<string, string>, text = "") => {
    const b = document.createElement("button");
    for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
    b.textContent = text;
    return b;
  };
  const cases: [string, HTMLElement, string][] = [
    ["its accessible label first", make({ "aria-label": "Fetch", title: "Fetch from remotes" }, "⇣"), "Fetch"],
    ["else its title", make({ title: "Refresh" }, "↻"), "Refresh"],
    ["else its text", make({}, "Commit"), "Commit"],
    ["else a plain word", make({}), "Action"],
    ["an ellipsis when it opens a popup", make({ "aria-label": "Branch", "aria-haspopup": "menu" }), "Branch…"],
    ["no second ellipsis", make({ "aria-label": "Rename…", "aria-haspopup": "dialog" }), "Rename…"],
  ];
  for (const [name, button, want] of cases) it(name, () => expect(overflowLabel(button)).toBe(want));
});

describe("the icon an overflowed button gives its menu entry", () => {
  const make = (attrs: Record<string, string>, inner = "") => {
    const b = document.createElement("button");
    for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
    b.innerHTML = inner;
    return b;
  };
  const svg = '<svg viewBox="0 0 24 24" class="h-4 w-4"><path d="M1 1h22"></path></svg>';
  const cases: [string, HTMLElement, { glyph?: string; icon?: boolean }][] = [
    ["a glyph beside its label", make({ "aria-label": "Fetch" }, '<span aria-hidden="">⇣</span>'), { glyph: "⇣" }],
    ["a glyph beside its title", make({ title: "Refresh" }, "↻"), { glyph: "↻" }],
    ["the picture it draws", make({ "aria-label": "Split" }, svg), { icon: true }],
    ["the picture also beside words", make({}, `${svg} Commit`), { icon: true }],
    ["nothing for a button of words", make({}, "Commit"), {}],
    ["nothing for words beside a label", make({ "aria-label": "Commit all" }, "Commit"), {}],
    ["nothing when the text is the label", make({ "aria-label": "+" }, "+"), {}],
    ["nothing for an empty button", make({ "aria-label": "Close" }), {}],
  ];
  for (const [name, button, want] of cases)
    it(name, () => {
      const got = overflowIcon(button);
      expect(got.glyph).toBe(want.glyph);
      expect(!!got.icon).toBe(!!want.icon);
    });

  it("draws a copy of the picture at the menu's size, leaving the button's own in place", () => {
    const button = make({ "aria-label": "Split" }, svg);
    const Icon = overflowIcon(button).icon!;
    const { container } = render(<Icon size={14} />);
    const copy = container.querySelector("[data-menu-icon] svg") as SVGElement;
    expect(copy.querySelector("path")?.getAttribute("d")).toBe("M1 1h22");
    expect([copy.getAttribute("width"), copy.style.width]).toEqual(["14", "14px"]);
    expect(button.querySelector("svg")).not.toBe(copy);
    expect(button.querySelector("svg")?.getAttribute("width")).toBeNull();
  });
});

describe("the More actions button", () => {
  const rect = (left: number, right: number) => ({ left, right, top: 0, bottom: 24, width: right - left, height: 24, x: left, y: 0, toJSON: () => ({}) }) as DOMRect;

  // The page's engine reports the elements observed since its last layout together, once it has
  // laid them out; the test page has no layout, so it reports them as soon as the script is done.
  class Sizes {
    private waiting: Element[] = [];
    constructor(private readonly report: ResizeObserverCallback) {}
    observe(target: Element) {
      if (this.waiting.push(target) > 1) return;
      queueMicrotask(() => {
        const targets = this.waiting.splice(0);
        this.report(targets.map((t) => ({ target: t }) as ResizeObserverEntry), this as unknown as ResizeObserver);
      });
    }
    unobserve() {}
    disconnect() {}
  }

  it("counts the buttons past the slot's edge, cuts the slot after the last that fits and clicks the hidden one from its menu", async () => {
    vi.stubGlobal("ResizeObserver", Sizes);
    const slot = document.createElement("div");
    document.body.appendChild(slot);
    const clicked = vi.fn();
    const names = ["Fetch", "Refresh", "Commit", "Push"];
    const faces: Record<string, string> = { Fetch: "⇣", Refresh: '<svg viewBox="0 0 24 24"><path d="M2 2"></path></svg>', Commit: "", Push: "⇡" };
    const buttons = names.map((name, i) => {
      const b = document.createElement("button");
      b.setAttribute("aria-label", name);
      b.innerHTML = faces[name];
      if (name === "Push") b.disabled = true;
      b.addEventListener("click", () => clicked(name));
      b.getBoundingClientRect = () => rect(100 + i * 30, 128 + i * 30);
      slot.appendChild(b);
      return b;
    });
    // The slot ends inside the third button, and inside the second once the More button takes
    // its 32 px from it.
    slot.getBoundingClientRect = () => rect(100, document.querySelector("[data-header-more]") ? 138 : 170);
    const { getByRole, findByRole, queryByRole } = render(<HeaderOverflow container={slot} />);
    // The first measure waits for the engine's report of the laid-out sizes.
    expect(queryByRole("button", { name: /More actions/ })).toBeNull();
    await act(async () => {});
    // Measured first against the slot's edge (the third button past it), then at once again with
    // the More button in place, before anything is painted: the second is past the edge too.
    const more = getByRole("button", { name: "More actions (3)" });
    expect(more.getAttribute("data-header-more")).toBe("3");
    expect(buttons.map((b) => b.hasAttribute("data-overflowed"))).toEqual([false, true, true, true]);
    expect(slot.style.maxWidth).toBe("28px");
    expect(slot.style.flexShrink).toBe("0");

    fireEvent.click(more);
    const commit = await findByRole("menuitem", { name: /Commit/ });
    // Each entry carries its button's icon: the picture copied, the glyph as it stands; words give none.
    const refresh = getByRole("menuitem", { name: /Refresh/ });
    expect(refresh.querySelector("[data-menu-icon] svg path")?.getAttribute("d")).toBe("M2 2");
    expect(getByRole("menuitem", { name: /Push/ }).textContent).toContain("⇡");
    expect(commit.querySelector("[data-menu-icon]")).toBeNull();
    expect((getByRole("menuitem", { name: /Push/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(commit);
    expect(clicked).toHaveBeenCalledWith("Commit");

    // Wide again: nothing is hidden and the button goes.
    slot.getBoundingClientRect = () => rect(100, 400);
    await act(async () => {
      slot.appendChild(document.createElement("span"));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(queryByRole("button", { name: /More actions/ })).toBeNull();
    expect(buttons.some((b) => b.hasAttribute("data-overflowed"))).toBe(false);
    expect(slot.style.maxWidth).toBe("");
    slot.remove();
  });

  it("gives the keyboard to the first offered button back in the header when the header widens under its open menu", async () => {
    vi.stubGlobal("ResizeObserver", Sizes);
    const slot = document.createElement("div");
    document.body.appendChild(slot);
    const buttons = ["Fetch", "Refresh", "Commit"].map((name, i) => {
      const b = document.createElement("button");
      b.setAttribute("aria-label", name);
      b.getBoundingClientRect = () => rect(100 + i * 30, 128 + i * 30);
      slot.appendChild(b);
      return b;
    });
    // The slot ends inside the second button.
    slot.getBoundingClientRect = () => rect(100, 155);
    const { getByRole, findByRole, queryByRole } = render(<HeaderOverflow container={slot} />);
    await act(async () => {});
    fireEvent.click(getByRole("button", { name: "More actions (2)" }));
    await findByRole("menuitem", { name: /Refresh/ });
    expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
    // Wide again while the menu holds the keyboard: the button and its menu go together.
    slot.getBoundingClientRect = () => rect(100, 400);
    await act(async () => {
      slot.appendChild(document.createElement("span"));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(queryByRole("button", { name: /More actions/ })).toBeNull();
    expect(queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(buttons[1]);
    slot.remove();
  });

  it("offers a hidden choice list as its options in order, the chosen one checked, and choosing one changes the list", async () => {
    vi.stubGlobal("ResizeObserver", Sizes);
    const slot = document.createElement("div");
    document.body.appendChild(slot);
    // A choice list between two buttons, each 28 px wide; the slot ends inside the list.
    slot.getBoundingClientRect = () => rect(100, document.querySelector("[data-header-more]") ? 130 : 140);
    function Tools() {
      const [size, setSize] = useState("m");
      return (
        <>
          <button type="button" aria-label="Reload">↻</button>
          <select aria-label="Size" value={size} onChange={(e) => setSize(e.target.value)}>
            <option value="s">Small</option>
            <option value="m">Medium</option>
            <option value="l">Large</option>
          </select>
          <button type="button" aria-label="Inspect">Inspect</button>
          <output data-testid="size">{size}</output>
        </>
      );
    }
    render(<Tools />, { container: slot });
    const controls = [...slot.querySelectorAll<HTMLElement>("button, select")];
    controls.forEach((c, i) => (c.getBoundingClientRect = () => rect(100 + i * 30, 128 + i * 30)));
    render(<HeaderOverflow container={slot} />);
    await act(async () => {});
    expect(controls.map((c) => c.hasAttribute("data-overflowed"))).toEqual([false, true, true]);
    fireEvent.click(screen.getByRole("button", { name: "More actions (2)" }));
    const menu = await screen.findByRole("menu");
    const entries = [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')];
    expect(entries.map((e) => [e.textContent?.replace("✓", "").trim(), e.getAttribute("aria-checked")])).toEqual([
      ["Small", "false"],
      ["Medium", "true"],
      ["Large", "false"],
      ["Inspect", null],
    ]);
    // The list's name heads its options.
    expect(menu.textContent).toMatch(/^Size/);
    fireEvent.click(entries[2]!);
    expect(screen.getByTestId("size").textContent).toBe("l");
    expect((controls[1] as HTMLSelectElement).value).toBe("l");
    slot.remove();
  });
});

describe("a piece the header keeps in sight", () => {
  // A row from x = 100: the buttons A and B, the kept status (40 px), then C and D, each button
  // 30 px; a control taken out of the row takes no room.
  const ROW = '<button aria-label="A"></button><button aria-label="B"></button><span data-header-keep="">Saved</span><button aria-label="C"></button><button aria-label="D"></button>';
  const layout = (limit: number, html = ROW) => {
    const row = document.createElement("div");
    row.innerHTML = html;
    const pieces = [...row.querySelectorAll<HTMLElement>("button, [data-header-keep]")];
    const shown = (el: HTMLElement) => {
      for (let at: HTMLElement | null = el; at && at !== row; at = at.parentElement) if (at.style.display === "none") return false;
      return true;
    };
    const rect = (left: number, right: number) => ({ left, right, top: 0, bottom: 24, width: right - left, height: 24, x: left, y: 0, toJSON: () => ({}) }) as DOMRect;
    for (const el of pieces)
      el.getBoundingClientRect = () => {
        let x = 100;
        for (const p of pieces) {
          if (!shown(p)) continue;
          const w = p.tagName === "SPAN" ? 40 : 30;
          if (p === el) return rect(x, x + w);
          x += w;
        }
        return rect(0, 0);
      };
    row.getBoundingClientRect = () => rect(100, limit);
    return { row, names: (els: HTMLElement[]) => els.map((b) => b.getAttribute("aria-label")) };
  };
  const cases: [string, number, string[], string[], string][] = [
    ["all fit", 300, [], [], ""],
    ["the controls after it go first", 235, ["D"], [], "130px"],
    ["all after it go, cut at its end", 205, ["C", "D"], [], "100px"],
    ["past the edge, the controls before it give way from the last one back", 170, ["B", "C", "D"], ["B"], "70px"],
    ["however narrow, it stays first in the row", 120, ["A", "B", "C", "D"], ["A", "B"], "40px"],
  ];
  for (const [name, limit, hidden, collapsed, maxWidth] of cases)
    it(name, () => {
      const { row, names } = layout(limit);
      expect(names(measureOverflow(row))).toEqual(hidden);
      expect(names([...row.querySelectorAll<HTMLElement>("[data-overflowed]")])).toEqual(hidden);
      expect(names([...row.querySelectorAll<HTMLElement>("button")].filter((b) => b.style.display === "none"))).toEqual(collapsed);
      expect(row.style.maxWidth).toBe(maxWidth);
      // Measured again wider, every control is back in the row.
      row.getBoundingClientRect = () => ({ left: 100, right: 400, top: 0, bottom: 24, width: 300, height: 24, x: 100, y: 0, toJSON: () => ({}) }) as DOMRect;
      expect(measureOverflow(row)).toEqual([]);
      expect([...row.querySelectorAll<HTMLElement>("button")].some((b) => b.style.display === "none" || b.hasAttribute("data-overflowed"))).toBe(false);
      expect(row.style.maxWidth).toBe("");
    });

  it("takes a group's frame out with the last of its controls, and brings it back", () => {
    const { row, names } = layout(170, '<div role="radiogroup"><button aria-label="A"></button><button aria-label="B"></button></div><span data-header-keep="">Saved</span><button aria-label="C"></button>');
    const group = row.querySelector<HTMLElement>("[role=radiogroup]")!;
    expect(names(measureOverflow(row))).toEqual(["B", "C"]);
    expect(group.style.display).toBe("");
    row.getBoundingClientRect = () => ({ left: 100, right: 120, top: 0, bottom: 24, width: 20, height: 24, x: 100, y: 0, toJSON: () => ({}) }) as DOMRect;
    expect(names(measureOverflow(row))).toEqual(["A", "B", "C"]);
    expect(group.style.display).toBe("none");
    row.getBoundingClientRect = () => ({ left: 100, right: 400, top: 0, bottom: 24, width: 300, height: 24, x: 100, y: 0, toJSON: () => ({}) }) as DOMRect;
    expect(measureOverflow(row)).toEqual([]);
    expect([group, ...row.querySelectorAll<HTMLElement>("button")].map((el) => el.style.display)).toEqual(["", "", "", ""]);
  });
});
