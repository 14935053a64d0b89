/** The update screens: the dock chip, the window overlays and the settings app's "Updates" section. */
import { createElement, lazy, Suspense } from "react";
import { registerSettingsSection } from "../shell/settingsSections";
import type { AreaModule } from "../shell/slots";

export { UpdateChip } from "./components/UpdateChip";

const Overlays = lazy(() => import("./components/UpdateOverlays").then((m) => ({ default: m.UpdateOverlays })));

/** The update overlays; their code loads once the booted window shows them, not before the first paint. */
export function UpdateOverlays() {
  return createElement(Suspense, { fallback: null }, createElement(Overlays));
}
export { startUpdates, updates, useUpdates } from "./client";

export const updatesArea: AreaModule = {
  id: "updates",
  install: () => registerSettingsSection("updates", () => import("./components/UpdatesSettings")),
};
