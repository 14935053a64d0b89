import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ViewRecord } from "../shell/stage/types";

const ROOT = "/home/u/proj";

/** A fresh page: the built-in entries, the terminal's own entry over them, one terminal view of the project on the stage. */
async function page() {
  const { registerBuiltinApps } = await import("../shell/apps/builtins");
  const { appById } = await import("../shell/apps/registry");
  const { freshStage } = await import("../shell/stage/fixtures");
  const { useStage } = await import("../shell/stage/store");
  const { useProjects } = await import("../shell/stores/projects");
  const { useShownViewTitle } = await import("../shell/stage/viewParts");
  const { registerTerminalApp } = await import("./area");
  const loaded = await import("./loaded");
  registerBuiltinApps();
  freshStage();
  useProjects.setState({ items: { [ROOT]: { root: ROOT, name: "proj" } } as never, order: [ROOT], activeRoot: ROOT });
  const off = registerTerminalApp();
  const id = useStage.getState().split("right", undefined, "terminal")!;
  useStage.getState().setRoot(id, ROOT);
  const view = () => useStage.getState().views[id] as ViewRecord;
  const title = () => appById("terminal")!.viewTitle!(view());
  function Title() {
    return <span data-testid="title">{useShownViewTitle(useStage((s) => s.views[id]))}</span>;
  }
  return { id, off, title, Title, loaded, useStage };
}

/** Loads the terminal store with one running terminal of the project that the view shows. */
async function withTerminal(oscTitle: string | null) {
  const store = await import("./store");
  const { fixtureTab } = await import("./fixtures");
  store.useTerminals.setState({ tabs: { t1: fixtureTab("t1", ROOT, { customTitle: null, oscTitle }) }, order: ["t1"] });
  return store;
}

beforeEach(() => vi.resetModules());
afterEach(() => cleanup());

describe("a terminal view's title", () => {
  it("is the project's name before the terminal store loads, and does not load it", async () => {
    const { title, loaded, off } = await page();
    expect(title()).toBe("proj");
    expect(loaded.terminalStoreLoaded()).toBe(false);
    off();
  });

  it("is the title of the terminal the view shows once the store loads, the project's name while it shows none", async () => {
    const { title, off } = await page();
    const store = await withTerminal("vim notes.md");
    await vi.waitFor(() => expect(title()).toBe("vim notes.md"));
    act(() => store.useTerminals.setState({ tabs: {}, order: [] }));
    expect(title()).toBe("proj");
    off();
  });

  it("follows the terminal's title on screen: the shell's title, then the user's name for it", async () => {
    const { Title, off } = await page();
    const { getByTestId } = render(<Title />);
    expect(getByTestId("title").textContent).toBe("proj");
    const store = await withTerminal("bash");
    await vi.waitFor(() => expect(getByTestId("title").textContent).toBe("bash"));
    act(() => store.useTerminals.getState().rename("t1", "server"));
    expect(getByTestId("title").textContent).toBe("server");
    off();
  });
});
