import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { freshStage, TEST_APPS, useTestApps } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import { createPreviewApi, setBrowserApi } from "./api";
import { initBrowserViewState, viewStateOf } from "./store";
import { endRename, useGroupRename } from "./tabGroups";
import { GroupChip, GroupHeader } from "./TabGroupsUi";

describe("a group's chip and column header", () => {
  let view: string;
  beforeEach(() => {
    freshStage();
    useTestApps([...TEST_APPS, { id: "browser", title: "Browser", multi: true, initViewState: () => ({ ...initBrowserViewState() }) }]);
    setBrowserApi(createPreviewApi());
    view = useStage.getState().addView("browser")!;
    const tab = (id: string, group?: string) => ({ id, url: `https://${id}.example/`, title: id, session: { kind: "profile" as const, id: "default" }, ...(group ? { group } : {}) });
    useStage.getState().setViewState(view, { tabs: [tab("a"), tab("b", "g1"), tab("c", "g1")], groups: [{ id: "g1", name: "work", color: "blue" }], active: "a" });
  });
  afterEach(() => {
    cleanup();
    endRename();
    setBrowserApi(null);
  });

  const shown = (what: "chip" | "header") => {
    const onMenu = vi.fn();
    const group = viewStateOf(view).groups[0];
    const Part = what === "chip" ? GroupChip : GroupHeader;
    const { container } = render(<Part view={view} group={group} count={2} onMenu={onMenu} />);
    const el = container.querySelector<HTMLElement>(what === "chip" ? "[data-group-chip]" : "[data-group-header]")!;
    return { el, onMenu };
  };

  it("answers only its own keys: F2 renames on both, the menu keys open the chip's menu", () => {
    // [element, key, menu opened, group collapsed, renaming]
    const cases: ["chip" | "header", { key: string; shiftKey?: boolean }, boolean, boolean, boolean][] = [
      ["chip", { key: "ContextMenu" }, true, false, false],
      ["chip", { key: "F10", shiftKey: true }, true, false, false],
      ["chip", { key: "F2" }, false, false, true],
      ["chip", { key: "F10" }, false, false, false],
      ["header", { key: "F2" }, false, false, true],
      // The window turns the menu keys into a right-click on the focused element; the header
      // itself binds them to nothing, nor Enter or Space.
      ["header", { key: "ContextMenu" }, false, false, false],
      ["header", { key: "F10", shiftKey: true }, false, false, false],
      ["header", { key: "Enter" }, false, false, false],
      ["header", { key: " " }, false, false, false],
    ];
    for (const [what, key, menu, collapsed, renaming] of cases) {
      const { el, onMenu } = shown(what);
      fireEvent.keyDown(el, key);
      expect([onMenu.mock.calls.length > 0, !!viewStateOf(view).groups[0].collapsed, useGroupRename.getState().editing === "g1"], `${what} ${JSON.stringify(key)}`).toEqual([menu, collapsed, renaming]);
      cleanup();
      endRename();
    }
  });

  it("a click folds and unfolds the group; neither the chip nor the header is dragged", () => {
    for (const what of ["chip", "header"] as const) {
      const { el } = shown(what);
      expect(el.getAttribute("draggable"), what).toBeNull();
      fireEvent.click(el, { detail: 1 });
      expect(viewStateOf(view).groups[0].collapsed, what).toBe(true);
      cleanup();
      const again = shown(what).el;
      fireEvent.click(again, { detail: 1 });
      expect(viewStateOf(view).groups[0].collapsed, what).toBeUndefined();
      cleanup();
    }
  });
});
