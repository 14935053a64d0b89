/** The files area: the files app's operations and its part of the project lifecycle. */
import { contributeAgentActions } from "../agents";
import type { AreaModule } from "../shell/slots";
import { installFiles } from "./boot";

export { loadMarkdown, markdownReady, renderMarkdownHtml } from "./render/markdown";

export const filesArea: AreaModule = {
  id: "files",
  install() {
    const off = installFiles();
    // Files (their search included) and untitled buffers.
    const offActions = contributeAgentActions("files", async () => {
      const [files, untitled] = await Promise.all([import("./agentActions"), import("./untitledActions")]);
      return [...files.fileActions(), ...untitled.untitledActions()];
    });
    return () => {
      offActions();
      off();
    };
  },
};
