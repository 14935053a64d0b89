import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setMenuFocusReturn, useContextMenu } from "./ContextMenu";
import { LAYER } from "./layers";

afterEach(() => cleanup());

describe("where the keyboard goes when an anchor's menu closes", () => {
  type Target = "elsewhere" | "nothing" | "gone" | "none";
  // An anchor button, a place it may name instead, and a switch that draws the anchor away.
  function Opener({ target, seen }: { target: Target; seen: (el: Element | null) => void }) {
    const menu = useContextMenu();
    const [anchorShown, setAnchorShown] = useState(true);
    const elsewhere = useRef<HTMLButtonElement>(null);
    const items = [{ label: "Act", run: () => seen(document.activeElement) }];
    return (
      <>
        {anchorShown && (
          <button
            type="button"
            onClick={(e) => {
              const anchor = e.currentTarget;
              if (target === "elsewhere") setMenuFocusReturn(anchor, () => elsewhere.current);
              if (target === "nothing") setMenuFocusReturn(anchor, () => null);
              if (target === "gone") setMenuFocusReturn(anchor, () => document.createElement("button"));
              menu.open(e, items);
            }}
          >
            Anchor
          </button>
        )}
        <button type="button" ref={elsewhere}>
          Elsewhere
        </button>
        <button type="button" data-testid="hide-anchor" onMouseDown={(e) => e.preventDefault()} onClick={() => setAnchorShown(false)} />
        {menu.node}
      </>
    );
  }

  const closeBy = {
    escape: () => fireEvent.keyDown(window, { key: "Escape" }),
    choosing: () => fireEvent.click(screen.getByRole("menuitem", { name: "Act" })),
  };
  const cases: [string, Target, keyof typeof closeBy, string][] = [
    ["the registered target instead of the anchor, on Escape", "elsewhere", "escape", "Elsewhere"],
    ["the registered target instead of the anchor, before a chosen entry runs", "elsewhere", "choosing", "Elsewhere"],
    ["the anchor when its target answers nothing", "nothing", "escape", "Anchor"],
    ["the anchor when its target is not in the page", "gone", "escape", "Anchor"],
    ["the anchor when it registered nothing", "none", "choosing", "Anchor"],
  ];
  it.each(cases)("%s", (_name, target, how, want) => {
    let atRun: Element | null = null;
    render(<Opener target={target} seen={(el) => (atRun = el)} />);
    act(() => fireEvent.click(screen.getByText("Anchor")));
    expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
    act(() => closeBy[how]());
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(screen.getByText(want));
    if (how === "choosing") expect(atRun).toBe(screen.getByText(want));
  });

  it("an anchor drawn away while its menu is open hands the keyboard to its target", () => {
    render(<Opener target="elsewhere" seen={() => {}} />);
    act(() => fireEvent.click(screen.getByText("Anchor")));
    // The menu holds the keyboard while its anchor goes.
    act(() => fireEvent.click(screen.getByTestId("hide-anchor")));
    expect(screen.queryByText("Anchor")).toBeNull();
    expect(screen.getByRole("menu")).toBeTruthy();
    act(() => fireEvent.keyDown(window, { key: "Escape" }));
    expect(document.activeElement).toBe(screen.getByText("Elsewhere"));
  });

  it("a target forgotten with null leaves the keyboard with the anchor", () => {
    function Forgetting() {
      const menu = useContextMenu();
      const other = useRef<HTMLButtonElement>(null);
      return (
        <>
          <button
            type="button"
            onClick={(e) => {
              setMenuFocusReturn(e.currentTarget, () => other.current);
              setMenuFocusReturn(e.currentTarget, null);
              menu.open(e, [{ label: "Act" }]);
            }}
          >
            Anchor
          </button>
          <button type="button" ref={other}>
            Other
          </button>
          {menu.node}
        </>
      );
    }
    render(<Forgetting />);
    act(() => fireEvent.click(screen.getByText("Anchor")));
    act(() => fireEvent.keyDown(window, { key: "Escape" }));
    expect(document.activeElement).toBe(screen.getByText("Anchor"));
  });
});

describe("the menu's layer", () => {
  function Opener() {
    const menu = useContextMenu();
    return (
      <>
        <button type="button" onClick={(e) => menu.open(e, [{ label: "Act", run: () => {} }])}>
          Anchor
        </button>
        {menu.node}
      </>
    );
  }

  it("is fixed at level 200, above the panels a menu opens from and below the overlays and notices", () => {
    render(<Opener />);
    fireEvent.click(screen.getByRole("button", { name: "Anchor" }));
    const menu = screen.getByRole("menu");
    expect(menu.style.zIndex).toBe("200");
    expect(Number(menu.style.zIndex)).toBe(LAYER.menu);
    // Every layer below the menu lies below the panels too: nothing opened over a panel hides a menu opened from it.
    const below = Object.values(LAYER).filter((z) => z < LAYER.menu);
    expect(Math.max(...below)).toBe(LAYER.panel);
    expect(LAYER.dialog).toBeLessThan(LAYER.menu);
    expect(LAYER.palette).toBeLessThan(LAYER.menu);
    expect(LAYER.overlays).toBeGreaterThan(LAYER.menu);
    expect(LAYER.toasts).toBeGreaterThan(LAYER.menu);
  });
});

describe("the menu's name", () => {
  // An anchor drawn with the given attributes and text; the hook opens the menu from it.
  function Named({ attrs, text, label, byEvent }: { attrs: Record<string, string>; text: string; label?: string; byEvent: boolean }) {
    const menu = useContextMenu();
    const items = [{ label: "Act" }];
    return (
      <>
        <span id="named-by">Project tools</span>
        <span id="named-too">for kivo</span>
        <button
          type="button"
          {...attrs}
          onClick={(e) => (byEvent ? menu.open(e, items, label) : menu.openAt(0, 0, items, e.currentTarget, label))}
        >
          {text}
        </button>
        {menu.node}
      </>
    );
  }

  it.each([
    ["the label given", { "aria-label": "More" }, "⋯", "Actions for docs", "Actions for docs"],
    ["the anchor's aria-label", { "aria-label": "More actions" }, "⋯", undefined, "More actions"],
    ["the text of what aria-labelledby names", { "aria-labelledby": "named-by named-too", "aria-label": "ignored" }, "⋯", undefined, "Project tools for kivo"],
    ["the anchor's own text", {}, "  Open   recent ", undefined, "Open recent"],
    ["a blank aria-label falls to the text", { "aria-label": "  " }, "Sort", undefined, "Sort"],
    ["nothing when all are blank", {}, " ", undefined, null],
  ] as const)("is %s", (_what, attrs, text, label, want) => {
    for (const byEvent of [true, false]) {
      cleanup();
      render(<Named attrs={attrs} text={text} label={label} byEvent={byEvent} />);
      fireEvent.click(screen.getAllByRole("button")[0]!);
      expect(screen.getByRole("menu").getAttribute("aria-label")).toBe(want);
    }
  });
});
