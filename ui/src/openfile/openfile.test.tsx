import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell } from "../native/testing/fakeShell";

beforeEach(() => vi.resetModules());
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

const entry = (abs: string) => ({ root: abs.slice(0, abs.lastIndexOf("/")), path: abs.slice(abs.lastIndexOf("/") + 1), abs });

describe("the loose-file store", () => {
  it("keeps one tab per file and shows the last remaining one after a close", async () => {
    const { useOpenedFiles } = await import("./store");
    const { showLooseFile } = await import("./show");
    const s = () => useOpenedFiles.getState();
    showLooseFile(entry("/x/a.md"));
    showLooseFile(entry("/x/b.md"));
    showLooseFile(entry("/x/c.md"));
    showLooseFile(entry("/x/a.md"));
    expect(s().files.map((f) => f.path)).toEqual(["a.md", "b.md", "c.md"]);
    expect(s().shown).toBe("/x/a.md");
    s().close("/x/a.md");
    expect(s().shown).toBe("/x/c.md");
    s().close("/x/b.md");
    expect(s().shown).toBe("/x/c.md");
    s().close("/x/c.md");
    expect(s()).toMatchObject({ files: [], shown: null });
  });

  it("shows what it is told to show, and nothing over the stage for a file it does not hold", async () => {
    const { useOpenedFiles } = await import("./store");
    const { default: OpenedFileHost } = await import("./OpenedFileHost");
    const s = () => useOpenedFiles.getState();
    s().show(entry("/x/a.md"));
    s().select("/x/elsewhere.md");
    expect(s()).toMatchObject({ files: [entry("/x/a.md")], shown: "/x/elsewhere.md" });
    render(<OpenedFileHost />);
    expect(screen.queryByTestId("opened-file-host")).toBeNull();
  });

  it("opens an outside web page as its source unless a mode was chosen; Markdown keeps its default", async () => {
    const { looseViewKey } = await import("./store");
    const { showLooseFile } = await import("./show");
    const prefs = await import("../files/prefs");
    showLooseFile(entry("/x/page.HTML"));
    expect(prefs.getPref(looseViewKey("/x/page.HTML"))?.mode).toBe("source");
    prefs.setPref(looseViewKey("/x/other.xhtml"), { mode: "preview" });
    showLooseFile(entry("/x/other.xhtml"));
    expect(prefs.getPref(looseViewKey("/x/other.xhtml"))?.mode).toBe("preview");
    showLooseFile(entry("/x/notes.md"));
    expect(prefs.getPref(looseViewKey("/x/notes.md"))?.mode).toBeUndefined();
  });
});

describe("the client", () => {
  it("answers nothing without the desktop app and calls nothing", async () => {
    const client = await import("./client");
    expect(await client.takeIncoming()).toEqual([]);
    expect(await client.saveAsNative("a.md", "x")).toBeNull();
    expect(typeof client.onIncoming(() => {})).toBe("function");
  });

  it.each([
    ["notes.txt", true],
    ["server.log", true],
    ["main.py", true],
    ["photo.png", true],
    ["report.pdf", true],
    ["archive.bin", false],
    ["program.exe", false],
  ])("viewableInKivo(%s) is %s", async (name, want) => {
    const { viewableInKivo } = await import("./client");
    expect(viewableInKivo(name)).toBe(want);
  });

  it("opens a file of this window's project there and an outside one over the stage", async () => {
    installFakeShell({
      answer: (cmd, args) => {
        if (cmd !== "openfile_resolve") return null;
        if (args.path === "/p/src/a.ts") return { root: "/p", path: "src/a.ts", loose: false };
        if (args.path === "/dl/b.txt") return { root: "/dl", path: "b.txt", loose: true };
        throw new Error("kivo shows files you open with it from the file manager or download in kivo");
      },
    });
    const client = await import("./client");
    const { useUi } = await import("../shell/stores/ui");
    const { useOpenedFiles } = await import("./store");
    // A board of the same project on screen does not become the file's board.
    const { setCommandHooks } = await import("../shell/commands/hooks");
    setCommandHooks({ shownBoard: () => ({ pane: "boards", root: "/p", board: "plan.canvas", trail: [], ready: true }) });
    await client.openPath("/p/src/a.ts");
    expect(useUi.getState().focus).toEqual({ kind: "file", root: "/p", path: "src/a.ts", canvas: null });
    await client.openPath("/dl/b.txt");
    expect(useOpenedFiles.getState().shown).toBe("/dl/b.txt");
    await client.openPath("/etc/c.txt");
    await client.openPath("/etc/d/");
    const said = useUi.getState().toasts.map((t) => t.message);
    expect(said).toContain("Couldn't open “c.txt”: kivo shows files you open with it from the file manager or download in kivo");
    // The name is what follows the last "/", nothing for a path ending in one.
    expect(said).toContain("Couldn't open “”: kivo shows files you open with it from the file manager or download in kivo");
  });
});

describe("opening a loose file's folder", () => {
  it.each([
    ["/srv/data", "Couldn't open “data” as a project"],
    ["/", "Couldn't open “” as a project"],
  ])("names the last segment of %s when the folder cannot be opened", async (root, said) => {
    installFakeShell({
      answer: (cmd) => {
        if (cmd === "project_open") throw new Error("no such folder");
        return null;
      },
    });
    const { openFolderAsProject } = await import("./OpenedFileHost");
    const { useUi } = await import("../shell/stores/ui");
    await openFolderAsProject({ root, path: "a.txt", abs: `${root === "/" ? "" : root}/a.txt` });
    expect(useUi.getState().toasts.map((t) => t.message)).toContain(said);
  });
});

describe("the intake", () => {
  it("offers files while the user is busy here and opens them from the toast", async () => {
    const shell = installFakeShell({
      answer: (cmd, args) => {
        if (cmd === "openfile_take") return [{ path: "/dl/a.txt", dir: false }, { path: "/dl/proj", dir: true }];
        if (cmd === "openfile_resolve") return { root: "/dl", path: args.path.slice(4), loose: true };
        return null;
      },
    });
    const focus = await import("../shell/stage/focus");
    focus.useFocusOwner.setState({ windowFocused: true });
    focus.noteInput();
    const { takeOpenedFiles } = await import("./intake");
    const { useUi } = await import("../shell/stores/ui");
    const { useOpenedFiles } = await import("./store");
    await takeOpenedFiles();
    const toasts = useUi.getState().toasts;
    expect(toasts.map((t) => [t.title, t.message])).toEqual([["File from another app", "a.txt"], ["Folder from another app", "proj"]]);
    expect(shell.calls.some((c) => c.cmd === "openfile_resolve")).toBe(false);
    await toasts[0]!.action!.run();
    expect(useOpenedFiles.getState().shown).toBe("/dl/a.txt");
  });

  it("an arrival during a round causes exactly one more round", async () => {
    let release: () => void = () => {};
    let rounds = 0;
    installFakeShell({
      answer: (cmd) => {
        if (cmd !== "openfile_take") return null;
        rounds++;
        return rounds === 1 ? new Promise((r) => (release = () => r([]))) : [];
      },
    });
    const { takeOpenedFiles } = await import("./intake");
    const first = takeOpenedFiles();
    await waitFor(() => expect(rounds).toBe(1));
    void takeOpenedFiles();
    void takeOpenedFiles();
    release();
    await first;
    expect(rounds).toBe(2);
  });
});

describe("Settings › Default apps", () => {
  const status = {
    supported: false,
    reason: "Choose kivo in your system's “Open with” settings; making it the default from kivo is not available on Linux in this version of kivo.",
    categories: [
      { id: "markdown", label: "Markdown", examples: ".md, .markdown", current: null, isKivo: false },
      { id: "logs", label: "Logs", examples: ".log", current: null, isKivo: false },
    ],
  };

  const refused = "Setting kivo as the default browser is not available on Linux in this version of kivo.";
  const browserStatus = { supported: false, isDefault: false, current: null, reason: refused };
  const answers = (browser: unknown, apps: unknown = status) => (cmd: string) =>
    cmd === "openfile_defaults" ? apps : cmd === "browser_default_status" ? browser : null;

  it("shows each kind with the refusal and no way to change it here", async () => {
    installFakeShell({ answer: answers(browserStatus) });
    const { default: DefaultApps } = await import("./DefaultApps");
    render(<DefaultApps />);
    expect((await screen.findByTestId("default-apps-reason")).textContent).toBe(status.reason);
    const heading = screen.getByRole("heading", { name: "Default apps" });
    expect(heading.nextElementSibling?.textContent).toBe("Links and files other apps hand to kivo.");
    const row = document.querySelector('[data-settings-row="file-markdown"]')!;
    expect(row.textContent).toContain(".md, .markdown · Opens in no app yet");
    expect((screen.getAllByRole("button", { name: "Make default" })[0] as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/It only becomes the app that opens a kind of file when you choose it here\. A file outside/)).toBeTruthy();
  });

  // The first row is the browser settings' own default-browser row: its hint and its control,
  // under the title "Web browser" until kivo is the default browser, then the row's own title.
  it.each([
    ["not the default", browserStatus, "Web browser", refused, "Make default", true],
    ["the default", { supported: true, isDefault: true, current: null }, "kivo is your default browser",
      "Links from other apps — mail, chat, documents — open in a kivo Browser tab, in the shown workspace's profile (or its running web app).", "✓Default", undefined],
  ])("the default-browser row when kivo is %s", async (_what, browser, title, hint, control, disabled) => {
    installFakeShell({ answer: answers(browser) });
    const { default: DefaultApps } = await import("./DefaultApps");
    const { container } = render(<DefaultApps />);
    const row = await waitFor(() => {
      const r = container.querySelector<HTMLElement>('[data-settings-row="browser"]');
      if (!r) throw new Error("no browser row yet");
      return r;
    });
    const rows = [...container.querySelectorAll("[data-settings-row]")];
    expect(rows[0]).toBe(row);
    const chip = row.querySelector<HTMLButtonElement>("[data-default-chip]")!;
    expect([row.firstElementChild!.children[0]!.textContent, row.firstElementChild!.children[1]!.textContent]).toEqual([title, hint]);
    expect(chip.textContent).toBe(control);
    expect(chip.disabled).toBe(disabled);
  });

  it("reports a refused change and reads the status again", async () => {
    const shell = installFakeShell({
      answer: (cmd) => {
        if (cmd === "openfile_defaults") return { ...status, supported: true };
        if (cmd === "browser_default_status") return browserStatus;
        if (cmd === "openfile_set_default") throw new Error("Making kivo the default app is not available on Linux in this version of kivo.");
        return null;
      },
    });
    const { default: DefaultApps } = await import("./DefaultApps");
    const { useUi } = await import("../shell/stores/ui");
    render(<DefaultApps />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Make default" }))[1]!);
    await waitFor(() =>
      expect(useUi.getState().toasts.map((t) => t.message)).toContain(
        "Couldn't make kivo the default for Logs: Making kivo the default app is not available on Linux in this version of kivo.",
      ),
    );
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "openfile_defaults")).toHaveLength(2));
  });
});
