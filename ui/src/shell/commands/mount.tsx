/** The window's command layer as the root mounts it: keys, menus, dictation, the dock and the palette. */
import { lazy, Suspense, useEffect, useState } from "react";
import { useStage } from "../stage";
import { useUi } from "../stores/ui";
import { registerBuiltinCommands } from "./registry";
import { isKeyboardMenu, registerMenuProvider } from "../window/menus";
import { canvasMenuAt } from "./canvasMenus";
import { panelViewMenu, stageViewMenu } from "./viewMenus";
import { installNativeKeysAndMenu, installWindowKeys } from "./windowKeys";

export { Dock } from "./Dock";

const PaletteHosts = lazy(() => import("./Palette"));

/** Installs the command layer for the life of the window's root. */
export function installCommandLayer(): () => void {
  registerBuiltinCommands();
  const offs = [
    // A right click on a view's header (or the panel's controls) opens that view's menu;
    // on the free layout its own menus answer for cards, groups and the background.
    registerMenuProvider((el, event) => {
      const canvas = canvasMenuAt(el, isKeyboardMenu(event));
      if (canvas) return canvas;
      const header = el.closest("[data-view-header]");
      const id = header?.getAttribute("data-view-header");
      // What an app put into the header's slots, and the project tabs, keep their own menus (or
      // none); the strip around them, the slots' empty room included, opens the view's menu.
      const slot = el.closest("[data-view-header-slot]");
      if (id && ((slot && slot !== el) || el.closest("[data-project-tabs]"))) return null;
      if (id) return id === useStage.getState().panel ? panelViewMenu(id) : stageViewMenu(id);
      // The panel's header bar answers with the panel's view menu, except on the project tabs,
      // which have their own.
      if (el.closest("[data-app-panel]") && el.closest('[data-app-header="panel"]') && !el.closest("[data-project-tabs]")) {
        const panel = useStage.getState().panel;
        return panel ? panelViewMenu(panel) : null;
      }
      return null;
    }),
    installWindowKeys(),
    installNativeKeysAndMenu(),
  ];
  // The palette's code is not fetched here: this runs before the boot, and the boot's own work
  // comes first. The window's background starts bring it in once the boot is over, and until
  // then the first Ctrl+K loads it on demand.
  return () => offs.forEach((off) => off());
}

/** Mounts the palette and quick-pick hosts the first time either is asked for; they stay after. */
export function PaletteMount() {
  const wanted = useUi((s) => s.paletteOpen || s.quickPick !== null);
  const [mounted, setMounted] = useState(false);
  useEffect(() => {
    if (wanted) setMounted(true);
  }, [wanted]);
  if (!mounted && !wanted) return null;
  return (
    <Suspense fallback={null}>
      <PaletteHosts />
    </Suspense>
  );
}
