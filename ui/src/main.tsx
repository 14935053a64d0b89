/** The page's entry: runs once per window page. */
// First of all: the capabilities query goes out before the other modules are evaluated.
import "./shell/firstMessage";
import { installAreas } from "./areas";
import { useOpenedFiles } from "./openfile/store";
import { useProjectPulls } from "./pulls/projectPulls";
import { startWindow } from "./shell/window/main";
import { setPreviewWorkspacesApi } from "./workspaces/store";

installAreas();
startWindow({
  previewBackend: async () => {
    const [{ createMemoryBackend }, { createMemoryWorkspacesApi }] = await Promise.all([import("./shell/preview"), import("./workspaces/preview")]);
    setPreviewWorkspacesApi(() => createMemoryWorkspacesApi());
    return () => createMemoryBackend();
  },
  automationStores: () => ({ useOpenedFiles, useProjectPulls }),
});
// The sanitiser and the Markdown renderer start loading now, beside the boot, so that the first
// card or preview that needs them finds them ready instead of drawing its text twice.
setTimeout(() => {
  void import("./files/render/markdown").then((m) => m.loadMarkdown()).catch(() => undefined);
}, 0);
