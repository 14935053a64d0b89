/** The update screens: the dock chip, the window overlays and the settings app's "Updates" section. */
import { createElement, lazy, Suspense } from "react";
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

import { UpdateChip } from "./components/UpdateChip";
export { UpdateChip };
import { provideAll } from "../shell/slots";

import { startUpdates, useUpdates } from "./client";

const Overlays = lazy(() => import("./components/UpdateOverlays").then((m) => ({ default: m.UpdateOverlays })));

/**
 * The update overlays. They show nothing without an update status, which the window asks for
 * only once it is idle after its first screen: their code loads with the first status, so the
 * first screen's frames neither fetch nor evaluate it.
 */
export function UpdateOverlays() {
  const any = useUpdates((s) => s.status !== null);
  return any ? createElement(Suspense, { fallback: null }, createElement(Overlays)) : null;
}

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
