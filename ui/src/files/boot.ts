/** What the files app plugs into the shell at start-up, before any files view is shown. */
import { setCommandHooks } from "../shell/commands/hooks";

setCommandHooks({
  newFileInProject: () => {
    void import("./components/NewFileDialog").then((m) => m.openNewFileDialog());
  },
});
