/** What the files app plugs into the shell at start-up, before any files view is shown. */
import { backend } from "../native";
import { setCommandHooks } from "../shell/commands/hooks";
import { onProjectClose } from "../shell/stores/projects";
import { probeOf } from "./probe";

setCommandHooks({
  newFileInProject: () => {
    void import("./components/NewFileDialog").then((m) => m.openNewFileDialog());
  },
});

// A closed project's files are sniffed and read afresh when it opens again.
onProjectClose((root) => probeOf(backend).dropRoot(root));
