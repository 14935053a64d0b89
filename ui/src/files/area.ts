/** The files area as the window installs it: the files app, its part of the project lifecycle and its agent actions. */
import { contributeAgentActions } from "../agents";
import type { AreaModule } from "../shell/slots";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { installFiles } from "./boot";

const FilesApp = lazy(() => import("./app"));

export const filesArea: AreaModule = {
  id: "files",
  install() {
    const offApp = fillApp("files", { component: FilesApp });
    const off = installFiles();
    // Files (their search included) and untitled buffers.
    const offActions = contributeAgentActions(
      "files",
      async () => {
        const [files, untitled] = await Promise.all([import("./agentActions"), import("./untitledActions")]);
        return [...files.fileActions(), ...untitled.untitledActions()];
      },
      { provides: ["files.", "untitled."] },
    );
    return () => {
      offActions();
      off();
      offApp();
    };
  },
};
