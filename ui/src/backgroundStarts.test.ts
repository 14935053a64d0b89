import { afterEach, describe, expect, it } from "vitest";
import { openfileArea } from "./openfile/area";
import { pullsArea } from "./pulls/area";
import { BACKGROUND_START_ORDER, backgroundStartNames } from "./shell/background";
import { resetSlots } from "./shell/slots";
// The root registers its own starts (the palette, the free-layout frame, the update status).
import "./shell/window/Root";

let uninstall: (() => void)[] = [];
afterEach(() => {
  for (const off of uninstall.splice(0)) off();
  resetSlots();
});

describe("the window's background starts", () => {
  it("wait for the booted, idle window in one list, in their order whatever order the areas install in", () => {
    // The opened-files client's area installs before the pull requests' one.
    uninstall = [openfileArea.install(), pullsArea.install()];
    const names = backgroundStartNames();
    expect(names.filter((n) => ["palette", "free-layout", "pull-requests", "updates", "opened-files"].includes(n))).toEqual([
      "palette",
      "free-layout",
      "pull-requests",
      "updates",
      "opened-files",
    ]);
    expect(BACKGROUND_START_ORDER.indexOf("pull-requests")).toBeLessThan(BACKGROUND_START_ORDER.indexOf("opened-files"));
  });
});
