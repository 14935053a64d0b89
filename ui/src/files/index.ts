/** The files area: the files app's operations and its part of the project lifecycle. */
import { contributeAgentActions } from "../agents";
import type { AreaModule } from "../shell/slots";
import { lazy } from "react";
import { fillApp } from "../shell/apps/registry";
import { installFiles } from "./boot";

export {
  loadMarkdown,
  markdownReady,
  onMarkdownReady,
  peekMarkdownParts,
  previewText,
  renderMarkdownHtml,
  renderMarkdownParts,
  scheduleRender,
  type RenderedPart,
} from "./render/markdown";
export { assetUrl } from "./render/sanitize";
export { AUDIO_EXTENSIONS, chooseViewer, fileInfo, rankViewers, type Sniff } from "./registry";
export { probeOf } from "./probe";
export { getPref, setPref } from "./prefs";
// Small and free of views: where other areas show a file.
export { openFileBeside, openFileIn, shownFilesViews } from "./views";

// Views and engines that other areas show load with them, not with the window.
export const loadFocusView = () => import("./components/FocusView");
export const loadFileTargetView = () => import("./components/FileTargetView");
export const loadNotebookView = () => import("./viewers/NotebookView");
export const loadSheetView = () => import("./viewers/SheetView");
export const loadTableView = () => import("./viewers/TableView");
export const loadFontView = () => import("./viewers/FontView");
export const loadMeshView = () => import("./mesh/MeshView");
export const loadDxfView = () => import("./dxf/DxfView");
/** The mesh and drawing engines behind model pictures, with the three.js they bring. */
export const loadModelEngines = () => import("./modelEngines");
export type ModelEngines = Awaited<ReturnType<typeof loadModelEngines>>;
/** A prototype page's frame and helpers, for a page shown outside a files view. */
export const loadPrototypeKit = () => import("./proto/kit");
export type PrototypeKit = Awaited<ReturnType<typeof loadPrototypeKit>>;
export type { ProtoHandle } from "./proto/PrototypeFrame";
/** Diagrams in Markdown, drawn once per text and theme (the drawing engine loads on the first). */
export { cachedDiagram, diagramErrorLine, renderDiagram, type DiagramTheme } from "./render/mermaid";
export type { Bundle } from "./proto/bundle";

const FilesApp = lazy(() => import("./app"));

export const filesArea: AreaModule = {
  id: "files",
  install() {
    const offApp = fillApp("files", { component: FilesApp });
    const off = installFiles();
    // Files (their search included) and untitled buffers.
    const offActions = contributeAgentActions("files", async () => {
      const [files, untitled] = await Promise.all([import("./agentActions"), import("./untitledActions")]);
      return [...files.fileActions(), ...untitled.untitledActions()];
    });
    return () => {
      offActions();
      off();
      offApp();
    };
  },
};
