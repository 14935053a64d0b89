import { describe, expect, it } from "vitest";
import type { WorkspaceDef } from "./store";
import { catalogOps } from "./sync";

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
