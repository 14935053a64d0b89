/** What the files app plugs into the shell at start-up, before any files view is shown. */
import { backend } from "../native";
import { provideAll } from "../shell/slots";
import { onProjectClose } from "../shell/stores/projects";
import { loadUntitled, newUntitledFile, showUntitled, useUntitled } from "./untitled";
import { NewFileDialogHost, openNewFileDialog } from "./newFileHost";
import { probeOf } from "./probe";
import { dropViewPrefs } from "./prefs";
import { useStage } from "../shell/stage/store";

export function installFiles(): () => void {
  const offSlots = provideAll({
    // "New untitled file" (Ctrl+N, the palette, the menu) opens a new buffer in a files view.
    newUntitled: () => newUntitledFile(),
    newFileInProject: () => openNewFileDialog(),
    newFileDialog: NewFileDialogHost,
    unsavedBuffers: {
      load: loadUntitled,
      list: () => {
        const { buffers, order } = useUntitled.getState();
        return order.flatMap((id) => (buffers[id] ? [buffers[id]] : []));
      },
      useChanges: () => useUntitled((s) => s),
      show: (id) => void showUntitled(id),
    },
  });
  // A closed project's files are sniffed and read afresh when it opens again.
  const offClose = onProjectClose((root) => probeOf(backend).dropRoot(root));
  // A deleted files view takes its viewer preferences (zoom, chosen viewer) with it.
  const offPrefs = useStage.subscribe((s, prev) => {
    if (s.views === prev.views) return;
    for (const id of Object.keys(prev.views)) if (prev.views[id]?.app === "files" && !s.views[id]) dropViewPrefs(id);
  });
  return () => {
    offPrefs();
    offClose();
    offSlots();
  };
}
