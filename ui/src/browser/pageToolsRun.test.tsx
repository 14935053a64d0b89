import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TabInfo } from "./api";
import { usePageTools } from "./PageTools";
import { pageTools } from "./pagetools";

const tab = (url: string, more: Partial<TabInfo> = {}) => ({ id: "t1", url, title: "", loading: false, loadError: null, zoom: 1, ...more }) as unknown as TabInfo;

describe("the view's page commands", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["https://a.test/", true, true, true],
    ["file:///tmp/a.html", true, true, true],
    ["data:text/html,x", false, true, true],
    ["about:blank", false, false, false],
  ])("%s: save %s, print %s, source %s", async (url, saves, prints, shows) => {
    const saveAs = vi.spyOn(pageTools, "saveAs").mockResolvedValue(null);
    const print = vi.spyOn(pageTools, "print").mockResolvedValue(undefined as never);
    const live = tab(url);
    const { result } = renderHook(() => usePageTools(live, () => undefined, () => undefined, () => undefined, () => false));
    act(() => {
      expect(result.current.run("save-page", live)).toBe(true);
      expect(result.current.run("print", live)).toBe(true);
      expect(result.current.run("view-source", live)).toBe(true);
    });
    expect(saveAs.mock.calls).toEqual(saves ? [["t1", "webarchive"]] : []);
    expect(print.mock.calls).toEqual(prints ? [["t1"]] : []);
    expect(!!result.current.sourceNode).toBe(shows);
    // The menu's entries offer what their keys do.
    const entry = (label: string) => result.current.pageItems().find((i) => i.label === label)!;
    expect(entry("Print…").disabled).toBe(!prints);
    expect(entry("Save page…").disabled).toBe(!saves);
    expect(result.current.pageItems().map((i) => i.label)).toEqual(["Print…", "Save as PDF…", "Save page…"]);
  });

  it("prints a blank page that is still loading, and leaves reader mode only when it is on", () => {
    const print = vi.spyOn(pageTools, "print").mockResolvedValue(undefined as never);
    const loading = tab("about:blank", { loading: true });
    const focus = vi.fn();
    const page = tab("https://a.test/");
    const { result } = renderHook(() => usePageTools(page, () => undefined, () => undefined, focus, () => false));
    act(() => void result.current.run("print", loading));
    expect(print).toHaveBeenCalledWith("t1");
    act(() => result.current.leaveReader(page));
    expect(result.current.readerOn).toBe(false);
    act(() => void result.current.run("reader", page));
    expect(result.current.readerOn).toBe(true);
    act(() => result.current.leaveReader(page));
    expect(result.current.readerOn).toBe(false);
    expect(focus).toHaveBeenCalledTimes(1);
  });
});

describe("the Show of a saved page's notice", () => {
  afterEach(async () => {
    vi.resetModules();
    const { removeFakeShell } = await import("../native/testing/fakeShell");
    removeFakeShell();
  });

  // "Show" opens the file's folder; when no file manager does, the user is told so rather than
  // left with a click that did nothing.
  it.each([
    ["a file manager opens the folder", null, null],
    ["none does", "cannot reveal Notes.html: no file manager opened its folder", "cannot reveal Notes.html: no file manager opened its folder"],
  ])("when %s", async (_name, failure, said) => {
    vi.resetModules();
    const { installFakeShell } = await import("../native/testing/fakeShell");
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "browser_tab_save_as") return { path: "/home/u/Downloads/Notes.html", name: "Notes.html", bytes: 5, download: "0".repeat(32) };
        if (cmd === "path_open" && failure) throw new Error(failure);
        return null;
      },
    });
    const { usePageTools: tools } = await import("./PageTools");
    const { useUi } = await import("../shell/stores/ui");
    const live = tab("https://a.test/notes");
    const { result } = renderHook(() => tools(live, () => undefined, () => undefined, () => undefined, () => false));
    act(() => result.current.pageItems().find((i) => i.label === "Save page…")!.run!());
    await vi.waitFor(() => expect(useUi.getState().toasts.some((t) => t.message === "Saved Notes.html")).toBe(true));
    const saved = useUi.getState().toasts.find((t) => t.message === "Saved Notes.html")!;
    expect(saved.action?.label).toBe("Show");
    saved.action!.run();
    await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === "path_open")).toBe(true));
    await new Promise((r) => setTimeout(r, 0));
    const errors = useUi.getState().toasts.filter((t) => t.kind === "error").map((t) => t.message);
    expect(errors).toEqual(said ? [said] : []);
  });
});

describe("the source view's Save…", () => {
  afterEach(async () => {
    cleanup();
    vi.resetModules();
    const { removeFakeShell } = await import("../native/testing/fakeShell");
    removeFakeShell();
  });

  // The button saves through the save dialog's command with "html"; where there is no save
  // dialog its refusal shows as any failed save does, and nothing is saved into the download folder.
  it("asks the save dialog's command for HTML and shows its refusal", async () => {
    vi.resetModules();
    const refusal = "saving a page is not available on Linux in this version of kivo";
    const { installFakeShell } = await import("../native/testing/fakeShell");
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "browser_tab_source") return { url: "https://a.test/notes", contentType: "text/html", from: "network", chars: 6, truncated: false, text: "<p>x</p>" };
        if (cmd === "browser_tab_save_as") throw new Error(refusal);
        return null;
      },
    });
    const { usePageTools: tools } = await import("./PageTools");
    const { useUi } = await import("../shell/stores/ui");
    const live = tab("https://a.test/notes");
    function Host() {
      const t = tools(live, () => undefined, () => undefined, () => undefined, () => false);
      return (
        <>
          <button type="button" onClick={() => t.run("view-source", live)}>
            open source
          </button>
          {t.sourceNode}
        </>
      );
    }
    render(<Host />);
    fireEvent.click(screen.getByRole("button", { name: "open source" }));
    const save = await screen.findByRole("button", { name: "Save…" });
    await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === "browser_tab_source")).toBe(true));
    fireEvent.click(save);
    await vi.waitFor(() => expect(useUi.getState().toasts.map((t) => [t.kind, t.message])).toContainEqual(["error", `Couldn't save the page: ${refusal}`]));
    const saves = shell.calls.filter((c) => c.cmd.startsWith("browser_tab_save"));
    expect(saves).toEqual([{ cmd: "browser_tab_save_as", args: { id: "t1", format: "html" } }]);
  });
});
