/** Files from outside the projects: the "Default apps" settings section. */
import { registerSettingsSection } from "../shell/settingsSections";
import { createElement, lazy, Suspense } from "react";
import { registerBackgroundStart } from "../shell/background";
import { provide, type AreaModule } from "../shell/slots";
import { useOpenedFiles } from "./store";

const OpenedFileHost = lazy(() => import("./OpenedFileHost"));

/** Loose files shown over the stage; their host loads with the first one. */
function OpenedFiles() {
  const any = useOpenedFiles((s) => s.shown !== null);
  return any ? createElement(Suspense, { fallback: null }, createElement(OpenedFileHost)) : null;
}

export const openfileArea: AreaModule = {
  id: "openfile",
  install: () => {
    const offSection = registerSettingsSection("defaultApps", () => import("./DefaultApps"));
    const offSlot = provide("openedFiles", OpenedFiles);
    // Files other programs hand to kivo start coming in once the window is idle.
    registerBackgroundStart("opened-files", () => import("./intake").then((m) => m.startOpenedFiles()));
    return () => {
      offSlot();
      offSection();
    };
  },
};
