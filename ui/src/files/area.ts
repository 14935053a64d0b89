/** The files area as the window installs it: the files app, its part of the project lifecycle and its agent actions. */
import { contributeAgentActions } from "../agents";
import type { AreaModule } from "../shell/slots";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { installFiles } from "./boot";
import { registerTargetMatcher } from "../shell/stores/activity";
import { fileTargetScore, installTargetFollowing, openFileIn, routeFileTarget } from "./views";
import { setFileRouter } from "../shell/window/fileFocus";

const FilesApp = lazy(() => import("./app"));

export const filesArea: AreaModule = {
  id: "files",
  install() {
    const offApp = fillApp("files", {
      component: FilesApp,
      // A file row dropped onto a files view ("Open here") opens that file in the view.
      openRow: (viewId, row) => {
        const r = row as { root?: unknown; path?: unknown; isDir?: unknown } | null;
        if (typeof r?.root !== "string" || typeof r.path !== "string" || !r.path || r.isDir === true) return;
        openFileIn(viewId, { kind: "file", root: r.root, path: r.path, canvas: null });
      },
    });
    const off = installFiles();
    // Files views follow renames, removals and closed projects, drawn or not.
    const offFollow = installTargetFollowing();
    // A file made the window's focus opens in the first shown files view.
    const offRouter = setFileRouter(routeFileTarget);
    // The activity marks find the files view that shows an agent's file by the view's own state.
    const offMatcher = registerTargetMatcher("file", fileTargetScore);
    // Files (their search included) and untitled buffers, each on its own: a call of one waits
    // only for its own actions' code.
    const offFileActions = contributeAgentActions("files", () => import("./agentActions").then((m) => m.fileActions()), { provides: ["files."] });
    const offUntitledActions = contributeAgentActions("files", () => import("./untitledActions").then((m) => m.untitledActions()), { provides: ["untitled."] });
    return () => {
      offUntitledActions();
      offFileActions();
      offMatcher();
      offRouter();
      offFollow();
      off();
      offApp();
    };
  },
};
