// Before another window is opened on a project or a view, or views go back to the window they
// came from, what this window's file editors hold unsaved is written, so that the other window
// reads the edits rather than the file as it was.
import { beforeEach, describe, expect, it, vi } from "vitest";

const log: string[] = [];
let label = "main";
vi.mock("../native", async (original) => ({
  ...(await original<typeof import("../native")>()),
  inDesktopShell: true,
  currentWindowLabel: () => label,
  loadShellWindow: async () => ({ destroy: async () => void log.push("window closed") }),
  invokeCommand: vi.fn(async (name: string) => {
    log.push(name);
    if (name === "window_new") return "w2";
    if (name === "window_list") return [{ label: "main" }, { label: "w2" }];
    return null;
  }),
}));

import { resetCommandHooks, setCommandHooks } from "../shell/commands/hooks";
import { openProjectInNewWindow } from "../shell/commands/registry";
import { registerEditor } from "../shell/stores/editors";
import { useStage } from "../shell/stage";
import { freshStage } from "../shell/stage/fixtures";
import { lastBoards } from "../shell/window/lastBoards";
import { resetWorkspacesForTests } from "./store";
import { invokeCommand } from "../native";
import { registerApp, unregisterApp } from "../shell/apps/registry";
import { detachView, moveBoardToNewWindow, returnViews } from "./windows";

beforeEach(() => {
  log.length = 0;
  label = "main";
  localStorage.clear();
  resetCommandHooks();
  resetWorkspacesForTests();
  lastBoards.reset();
  freshStage();
});

/** An open editor with an edit not yet written; its write takes a moment, like a real one. */
function unsavedEditor(): () => void {
  let pending = true;
  return registerEditor({
    root: "/p",
    path: "notes.md",
    flush: async () => {
      await new Promise((r) => setTimeout(r, 5));
      if (pending) log.push("editor written");
      pending = false;
    },
    unsaved: () => pending,
    discard: () => {
      pending = false;
    },
  });
}

const boardPane = { pane: "boards", root: "/p", board: "a.canvas", trail: [], ready: true };

describe("open documents are written before work moves to another window", () => {
  it.each([
    ["a project opened in a new window", "window_new", async () => void (await openProjectInNewWindow("/p"))],
    [
      "a board moved to a new window",
      "window_new",
      async () => {
        setCommandHooks({ shownBoard: () => boardPane, boardPane: () => boardPane });
        expect(await moveBoardToNewWindow("boards")).toBe("w2");
      },
    ],
    [
      "a view detached into its own window",
      "window_new",
      async () => {
        useStage.getState().openApp("files");
        const files = Object.values(useStage.getState().views).find((v) => v.app === "files");
        expect(await detachView(files!.id)).toBe("w2");
      },
    ],
    [
      "views sent back from a separate window",
      "window_send",
      async () => {
        label = "w2";
        localStorage.setItem("kivo.detachedFrom", JSON.stringify({ w2: "main" }));
        useStage.getState().openApp("files");
        expect(await returnViews()).toBe(true);
      },
    ],
  ])("%s", async (_name, opening, act) => {
    const off = unsavedEditor();
    try {
      await act();
    } finally {
      off();
    }
    expect(log).toContain("editor written");
    expect(log).toContain(opening);
    expect(log.indexOf("editor written")).toBeLessThan(log.indexOf(opening));
  });
});

describe("in a window that holds a detached view", () => {
  it("the window's control and its key send the view back; the command detaches it as anywhere else", async () => {
    label = "w2";
    localStorage.setItem("kivo.detachedFrom", JSON.stringify({ w2: "main" }));
    useStage.getState().openApp("files");
    const files = Object.values(useStage.getState().views).find((v) => v.app === "files")!;
    expect(await detachView(files.id, undefined, true)).toBeNull();
    expect(log).toContain("window_send");
    expect(log).toContain("window closed");
    expect(log).not.toContain("window_new");
    log.length = 0;
    useStage.getState().openApp("files");
    const again = Object.values(useStage.getState().views).find((v) => v.app === "files")!;
    expect(await detachView(again.id)).toBe("w2");
    expect(log).toContain("window_new");
  });

  it("every app with hooks hands back what it still carries, also one that has no view in the window", async () => {
    label = "w2";
    localStorage.setItem("kivo.detachedFrom", JSON.stringify({ w2: "main" }));
    useStage.getState().openApp("files");
    vi.mocked(invokeCommand).mockClear();
    const movedTo: string[] = [];
    const rest = (carried: unknown) => async () => ({ rest: () => ({ carried, moved: (to: string) => void movedTo.push(to) }) });
    registerApp({ id: "sessions", title: "Sessions", component: () => null, hooks: rest(["pty-7"]) });
    registerApp({ id: "idle", title: "Idle", component: () => null, hooks: rest(null) });
    try {
      expect(await returnViews()).toBe(true);
    } finally {
      unregisterApp("sessions");
      unregisterApp("idle");
    }
    const sent = vi.mocked(invokeCommand).mock.calls
      .filter(([name]) => name === "window_send")
      .map(([, args]) => (args as { label: string; payload: { type: string } }))
      .filter((a) => a.payload.type === "kivo:return-rest");
    expect(sent).toEqual([{ label: "main", payload: { type: "kivo:return-rest", app: "sessions", carried: ["pty-7"] } }]);
    expect(movedTo).toEqual(["main"]);
  });
});
