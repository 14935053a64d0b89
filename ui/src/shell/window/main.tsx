/** The window page from load to the first painted root; the page's entry starts it once the areas are installed. */
import { useStage } from "../stage/store";
import { ensureBackend, inDesktopShell, setPreviewLoader, type BackendFactory } from "../../native";
import { installCopyHandler } from "../copy";
import { installTooltips } from "../tooltips";
import { installKeyboardModality } from "../../lib/focusRing";
import { mark } from "../perf";
import { bootWindow } from "./boot";
import { installWindowLayers } from "./layers";
import { prepareQuitAnswer } from "./quit";
import { initTheme, useTheme } from "./theme";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { toast, useUi } from "../stores/ui";
import "../index.css";


/** Files dropped outside a drop target must not navigate the page away. */
function installDropGuard(): void {
  let depth = 0;
  window.addEventListener("dragenter", () => {
    depth++;
    document.documentElement.dataset.dragging = "true";
  });
  const clear = () => {
    depth = 0;
    delete document.documentElement.dataset.dragging;
  };
  window.addEventListener("dragleave", () => {
    if (--depth <= 0) clear();
  });
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    clear();
  });
}

/** What the page's entry adds to the window's start: the parts that come from areas. */
export interface WindowStart {
  /** The preview's back end (a page opened outside the desktop shell), with the areas' in-memory parts. */
  previewBackend: () => Promise<BackendFactory>;
  /** The areas' stores that automated sessions reach beside the window's own. */
  automationStores: () => Record<string, unknown>;
}

/** Automated sessions (WebDriver) reach the window's stores to drive and observe it. */
function exposeForAutomation(areaStores: Record<string, unknown>): void {
  if (!navigator.webdriver) return;
  Object.defineProperty(window, "__KIVO_STORES__", { configurable: true, value: Object.freeze({ useProjects, useSettings, useUi, useTheme, useStage, ...areaStores, toast }) });
}

/** Boots the window: theme, page-wide handlers, the back end, then the root. */
export function startWindow(start: WindowStart): void {
  initTheme();
  installDropGuard();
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
      // The settings' answer was asked with the page's first message and is nearly always in by
      // now: taken before the root renders, the root's first render is the booted window's
      // layout rather than a spinner alone that a second render and paint replace at once. The
      // root's boot waits for the same load; a slow answer still shows the spinner meanwhile.
      const settings = useSettings.getState().load();
      // The boot starts before the root's first render rather than from its effect: what the
      // boot asks of the back end and the code it loads then travel while React renders that
      // first frame, the slowest part of it on a start with nothing compiled yet. The root's
      // boot waits for the same run and reports its failure.
      installWindowLayers();
      // The quit rounds' subscription travels with the boot, so that the first screen's
      // ready message does not wait for it.
      if (inDesktopShell) prepareQuitAnswer();
      void settings.then(() => bootWindow()).catch(() => undefined);
      // The renderer and the screen's tree load apart from the entry, while the boot runs.
      void import("./mount").then(
        (m) => m.mountRoot(element),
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
