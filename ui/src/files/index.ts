/** What the files area offers other areas: rendering, viewers, file facts and where a file is shown. */
export {
  loadMarkdown,
  markdownReady,
  onMarkdownReady,
  peekMarkdownParts,
  previewText,
  renderMarkdownHtml,
  renderMarkdownParts,
  scheduleRender,
  sourceMark,
  type PartsOptions,
  type RenderedPart,
} from "./render/markdown";
export { assetUrl } from "./render/sanitize";
/** The one Markdown view: sanitised HTML, highlighted code blocks and diagrams. */
export { CodeBlock, MermaidDiagram, RichMarkdown, type RichMarkdownProps } from "./render/RichMarkdown";
export { AUDIO_EXTENSIONS, chooseViewer, fileInfo, rankViewers, tierOf, type Sniff } from "./registry";
export { probeOf } from "./probe";
export { getPref, setPref } from "./prefs";
// Small and free of views: where other areas show a file.
export { openFileBeside, openFileIn, shownFilesViews } from "./views";
// The files tree's icons of a file by its kind and of a folder.
export { FileKindIcon, FolderIcon } from "./components/TreeIcon";
// Keeps an editing surface that starts under the floating dock clear of it.
export { useDockInset } from "./dockInset";

// Views and engines that other areas show load with them, not with the window.
export const loadFocusView = () => import("./components/FocusView");
export const loadCodeView = () => import("./viewers/CodeView");
export const loadFileTargetView = () => import("./components/FileTargetView");
export const loadNotebookView = () => import("./viewers/NotebookView");
export const loadSheetCard = () => import("./viewers/SheetCard");
export const loadFontCard = () => import("./viewers/FontCard");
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
/** Light and dark for a prototype page, the same wherever the page is shown. */
export { applyPreviewTheme, hasThemeSupport, themeScript } from "./proto/themeScript";
