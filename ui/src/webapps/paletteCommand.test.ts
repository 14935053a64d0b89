import { describe, expect, it } from "vitest";
import { COMMANDS } from "../shell/commands/registry";
import { registerCachedWebApps } from "./area";

describe("the web apps' palette command", () => {
  it("comes with the restored dock entries, once, at the end of the commands", () => {
    registerCachedWebApps();
    registerCachedWebApps();
    const ids = COMMANDS.map((c) => c.id);
    expect(ids.filter((id) => id === "view.addWebApp")).toHaveLength(1);
    expect(ids.at(-1)).toBe("view.addWebApp");
    expect(COMMANDS.at(-1)).toMatchObject({ title: "Add web app…", group: "View", keywords: "install site pwa" });
  });
});
