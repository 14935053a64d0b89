import { describe, expect, it } from "vitest";
import { arrangeWebEntries } from "./dockWebOrder";

const e = (id: string) => (id.startsWith("web:") ? { id, group: "web" } : { id });
const ids = (list: { id: string }[]) => list.map((a) => a.id);

describe("web entries in the dock", () => {
  const apps = ["notes", "web:a", "web:b", "web:c", "web:+", "extra"].map(e);
  it.each([
    ["every entry without a workspace", null, ["notes", "web:a", "web:b", "web:c", "web:+", "extra"]],
    ["the workspace's apps in its order, where the first stood, the add button after", ["web:c", "web:a", "web:+"], ["notes", "web:c", "web:a", "web:+", "extra"]],
    ["ids no entry answers are skipped", ["web:gone", "web:b", "web:+"], ["notes", "web:b", "web:+", "extra"]],
    ["an empty workspace keeps only the add button", ["web:+"], ["notes", "web:+", "extra"]],
  ])("%s", (_what, order, want) => {
    expect(ids(arrangeWebEntries(apps, order))).toEqual(want);
  });
});
