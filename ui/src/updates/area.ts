/** The update screens: the dock chip, the window overlays and the settings app's "Updates" section. */
import { createElement, lazy, Suspense } from "react";
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

import { UpdateChip } from "./components/UpdateChip";
export { UpdateChip };
import { provideAll } from "../shell/slots";

const Overlays = lazy(() => import("./components/UpdateOverlays").then((m) => ({ default: m.UpdateOverlays })));

/** The update overlays; their code loads once the booted window shows them, not before the first paint. */
export function UpdateOverlays() {
  return createElement(Suspense, { fallback: null }, createElement(Overlays));
}
import { startUpdates } from "./client";

export const updatesArea: AreaModule = {
  id: "updates",
  install: () => {
    const offSection = registerSettingsSection("updates", () => import("./components/UpdatesSettings"));
    const offSlots = provideAll({ updateChip: UpdateChip, updateOverlays: UpdateOverlays, startUpdates });
    return () => {
      offSlots();
      offSection();
    };
  },
};
