/** The window page from load to the first painted root; the page's entry starts it once the areas are installed. */
import { useStage } from "../stage/store";
import { ensureBackend, inDesktopShell, setPreviewLoader, type BackendFactory } from "../../native";
import { installCopyHandler } from "../copy";
import { installDragTracking } from "../stage/drops";
import { installTooltips } from "../tooltips";
import { installKeyboardModality } from "../../lib/focusRing";
import { mark } from "../perf";
import { initTheme, useTheme } from "./theme";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { toast, useUi } from "../stores/ui";
import "../index.css";

/** What the page's entry adds to the window's start: the parts that come from areas. */
export interface WindowStart {
  /** The preview's back end (a page opened outside the desktop shell), with the areas' in-memory parts. */
  previewBackend: () => Promise<BackendFactory>;
  /** The areas' stores that automated sessions reach beside the window's own. */
  automationStores: () => Record<string, unknown>;
  /** Starts the agent layer; called once the window's root is rendered. */
  agentLayer: () => void;
}

/** Automated sessions (WebDriver) reach the window's stores to drive and observe it. */
function exposeForAutomation(areaStores: Record<string, unknown>): void {
  if (!navigator.webdriver) return;
  Object.defineProperty(window, "__KIVO_STORES__", { configurable: true, value: Object.freeze({ useProjects, useSettings, useUi, useTheme, useStage, ...areaStores, toast }) });
}

/** Starts the window: theme, page-wide handlers, the back end, then the root and the agent layer. */
export function startWindow(start: WindowStart): void {
  initTheme();
  // Marks the window while something is dragged over it, and keeps dropped files from
  // navigating the page.
  installDragTracking(window);
  installCopyHandler();
  // A focus the interface moves in answer to a key shows its ring like one Tab brought.
  installKeyboardModality();
  // In the desktop window the engine shows no tooltips of its own; a plain browser keeps its own.
  if (inDesktopShell) installTooltips();

  const element = document.getElementById("root");
  if (!element) throw new Error("Missing #root element");

  setPreviewLoader(start.previewBackend);

  ensureBackend().then(
    () => {
      mark("home");
      // The renderer and the screen's tree load apart from the entry. The root's own boot (the
      // settings, then this window's workspace) runs once it has rendered; the agent layer
      // starts after that render.
      void import("./mount").then(
        (m) => {
          m.mountRoot(element);
          start.agentLayer();
        },
        (failure: unknown) => {
          element.textContent = `kivo cannot start: ${failure instanceof Error ? failure.message : String(failure)}`;
        },
      );
      exposeForAutomation(navigator.webdriver ? start.automationStores() : {});
    },
    (failure: unknown) => {
      element.textContent = `kivo cannot start: ${failure instanceof Error ? failure.message : String(failure)}`;
    },
  );
}
