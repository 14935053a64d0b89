/** The page's entry: runs once per window page. */
// First of all: the capabilities query goes out before the other modules are evaluated.
import "./shell/firstMessage";
import { startAgentLayer } from "./agents/start";
import { installAreas } from "./areas";
import { useOpenedFiles } from "./openfile/store";
import { useProjectPulls } from "./pulls/projectPulls";
import { startWindow } from "./shell/window/main";

installAreas();
startWindow({
  previewBackend: async () => {
    const { createMemoryBackend } = await import("./shell/preview");
    return () => createMemoryBackend();
  },
  automationStores: () => ({ useOpenedFiles, useProjectPulls, markdownReady: () => markdown?.markdownReady() === true }),
  agentLayer: startAgentLayer,
});
// The sanitiser and the Markdown renderer start loading as soon as the entry has run, so that
// the first card or preview that needs them finds them ready; a failure leaves them to load
// when first used.
let markdown: typeof import("./files/render/markdown") | null = null;
setTimeout(
  () =>
    void import("./files/render/markdown")
      .then((m) => {
        markdown = m;
        return m.loadMarkdown();
      })
      .catch(() => undefined),
  0,
);
