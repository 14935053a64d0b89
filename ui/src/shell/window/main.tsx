/** The page's entry: runs once per window page, from load to the first painted root. */
// First of all: the capabilities query goes out before the other modules are evaluated.
import "../firstMessage";
import { useProjectPulls } from "../../pulls/projectPulls";
import { StrictMode } from "react";
import { useStage } from "../stage/store";
import { createRoot } from "react-dom/client";
import { ensureBackend, setPreviewLoader } from "../../native";
import { setPreviewWorkspacesApi } from "../../workspaces/store";
import { installCopyHandler } from "../copy";
import { ErrorBoundary, CrashScreen } from "./ErrorBoundary";
import { afterMark, mark } from "../perf";
import { Root } from "./Root";
import { initTheme, useTheme } from "./theme";
import { useProjects } from "../stores/projects";
import { useSettings } from "../stores/settings";
import { useOpenedFiles } from "../../openfile/store";
import { toast, useUi } from "../stores/ui";
import "../index.css";

mark("page-code");
initTheme();
installDropGuard();
installCopyHandler();

const element = document.getElementById("root");
if (!element) throw new Error("Missing #root element");

setPreviewLoader(async () => {
  const { createMemoryBackend, createMemoryWorkspacesApi } = await import("../preview");
  setPreviewWorkspacesApi(() => createMemoryWorkspacesApi());
  return () => createMemoryBackend();
});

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

/** Automated sessions (WebDriver) reach the window's stores to drive and observe it. */
function exposeForAutomation(): void {
  if (!navigator.webdriver) return;
  Object.defineProperty(window, "__KIVO_STORES__", { configurable: true, value: Object.freeze({ useProjects, useSettings, useUi, useTheme, useStage, useOpenedFiles, useProjectPulls, toast }) });
}

// The agent layer's code is large (the action catalogue reaches every area): it loads once the
// first screen is up, so that its loading and evaluation do not hold up the window's boot.
const AGENT_LAYER_FALLBACK_MS = 3000;
function startAgentLayer(): void {
  afterMark("interactive", AGENT_LAYER_FALLBACK_MS, () => {
    import("../../agents/boot").catch((failure) => console.warn("kivo agent control did not start", failure));
  });
}

ensureBackend().then(
  () => {
    mark("home");
    createRoot(element).render(
      <StrictMode>
        <ErrorBoundary label="app" fallback={(error) => <CrashScreen error={error} />}>
          <Root />
        </ErrorBoundary>
      </StrictMode>,
    );
    exposeForAutomation();
    startAgentLayer();
  },
  (failure: unknown) => {
    element.textContent = `kivo cannot start: ${failure instanceof Error ? failure.message : String(failure)}`;
  },
);
