/** The page's entry: runs once per window page. */
// First of all: the capabilities query goes out before the other modules are evaluated.
import "./shell/firstMessage";
import { installAreas } from "./areas";
import { useOpenedFiles } from "./openfile/store";
import { useProjectPulls } from "./pulls/projectPulls";
import { startWindow } from "./shell/window/main";
import { useProjects } from "./shell/stores/projects";
import { useStage } from "./shell/stage/store";
import { warmUpWhenNeeded } from "./shell/warmup";
import { setPreviewWorkspacesApi } from "./workspaces/store";

installAreas();
startWindow({
  previewBackend: async () => {
    const [{ createMemoryBackend }, { createMemoryHub, createMemoryWorkspacesApi }, { previewWebAppIds }] = await Promise.all([
      import("./shell/preview"),
      import("./workspaces/preview"),
      import("./webapps/api"),
    ]);
    // The preview's workspaces know the web apps the preview keeps installed, as the desktop's
    // know the installed list.
    setPreviewWorkspacesApi(() => createMemoryWorkspacesApi({ hub: createMemoryHub({ webApps: previewWebAppIds() }) }));
    return () => createMemoryBackend();
  },
  automationStores: () => ({ useOpenedFiles, useProjectPulls }),
});
// The sanitiser and the Markdown renderer load beside the boot when the window opens with a project,
// a file or a view, so that the first card or preview that needs them finds them ready instead of
// drawing its text twice; a window on the welcome screen loads them with the first thing opened.
warmUpWhenNeeded(() => void import("./files/render/markdown").then((m) => m.loadMarkdown()).catch(() => undefined), [
  { subscribe: useProjects.subscribe, holds: () => useProjects.getState().order.length > 0 },
  { subscribe: useOpenedFiles.subscribe, holds: () => useOpenedFiles.getState().files.length > 0 },
  // Every window starts with the boards' view and no board in it; any other view is something opened.
  { subscribe: useStage.subscribe, holds: () => Object.values(useStage.getState().views).some((v) => v.app !== "boards" || v.root !== null) },
]);
