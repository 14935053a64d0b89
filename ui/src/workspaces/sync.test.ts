import { describe, expect, it } from "vitest";
import { queuedOps } from "../shell/window/session";
import { resetProjects, useProjects } from "../shell/stores/projects";
import { resetToasts, shownToasts } from "../shell/stores/ui";
import { opInFlight } from "../shell/workspaceMount";
import { previewWorkspaces } from "../testing/previewWorkspaces";
import { resetWorkspacesForTests, setWorkspacesApi, useWorkspaces, type WorkspaceDef } from "./store";
import { applyCatalog, catalogOps, installSync, resetSyncForTests, runOp, settled } from "./sync";

const def = (projects: string[]): WorkspaceDef => ({ id: "w", name: "W", color: "#19b5b0", projects, webApps: [] });

describe("catalogOps", () => {
  it.each([
    ["add of a new root", ["/a"], { op: "add", value: "/b" }, [{ kind: "projects", op: "add", value: "/b" }]],
    ["add of a member", ["/a"], { op: "add", value: "/a" }, []],
    ["remove of a member", ["/a", "/b"], { op: "remove", value: "/b" }, [{ kind: "projects", op: "remove", value: "/b" }]],
    ["remove of a root not listed", ["/a"], { op: "remove", value: "/z" }, [{ kind: "projects", op: "remove", value: "/z" }]],
    ["move to the end", ["/a", "/b"], { op: "move", value: "/a", before: null }, [{ kind: "projects", op: "move", value: "/a", before: null }]],
    ["move before another", ["/a", "/b"], { op: "move", value: "/b", before: "/a" }, [{ kind: "projects", op: "move", value: "/b", before: "/a" }]],
  ] as const)("%s", (_what, projects, op, want) => {
    expect(catalogOps(def([...projects]), op)).toEqual(want);
  });
});

describe("settled", () => {
  it("waits for a queued membership operation and the apply queue behind it", async () => {
    let finish!: () => void;
    const op = new Promise<void>((resolve) => (finish = resolve));
    const run = op.finally(() => queuedOps.delete(run));
    queuedOps.add(run);
    let done = false;
    const waiting = settled().then(() => (done = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(done).toBe(false);
    let applied = false;
    finish();
    void applyCatalog(null).then(() => (applied = true));
    await waiting;
    expect(applied).toBe(true);
  });
});

describe("a refused membership operation", () => {
  const refusing = () => {
    resetWorkspacesForTests();
    resetSyncForTests();
    resetToasts();
    const catalog = { items: { w: { name: "W", color: "#19b5b0", projects: [], webApps: [] } }, order: ["w"], rev: 1 };
    setWorkspacesApi({ ...previewWorkspaces({ catalog }).api(), memberOp: () => Promise.reject("the catalogue is read-only") });
    useWorkspaces.getState().setCatalog(catalog);
  };

  it("is told once, leaves the root free and rejects, so the caller does not report it as made", async () => {
    refusing();
    await expect(runOp("w", { op: "add", value: "/p/src" })).rejects.toBe("the catalogue is read-only");
    expect(shownToasts.map((t) => t.message)).toEqual(["Couldn't update W: the catalogue is read-only"]);
    expect(opInFlight("w", "/p/src")).toBe(false);
  });

  it("made in a group through the project store is told once and settles without an unhandled rejection", async () => {
    refusing();
    const off = installSync();
    try {
      useProjects.setState({ order: ["/p/a", "/p/src"], shownGroup: "w" });
      useProjects.getState().moveProject("/p/src", 0);
      expect(queuedOps.size).toBe(1);
      // Nothing waits on it here, as after the user's own change in the product.
      await new Promise((r) => setTimeout(r, 20));
      expect(queuedOps.size).toBe(0);
      expect(shownToasts.map((t) => t.message)).toEqual(["Couldn't update W: the catalogue is read-only"]);
    } finally {
      off();
      resetProjects();
    }
  });

  it("is no longer carried once the sync is taken out", async () => {
    refusing();
    installSync()();
    useProjects.setState({ order: ["/p/a", "/p/src"], shownGroup: "w" });
    useProjects.getState().moveProject("/p/src", 0);
    expect(queuedOps.size).toBe(0);
    await new Promise((r) => setTimeout(r, 20));
    expect(shownToasts).toEqual([]);
    resetProjects();
  });
});
