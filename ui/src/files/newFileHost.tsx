/**
 * Where the "New file in project" dialog is drawn: a layer of the window root, above its
 * in-window dialogs and below its toasts. The dialog's own code loads with its first opening.
 */
import { lazy, Suspense } from "react";
import { create } from "zustand";
import { toast } from "../shell/stores/ui";
import { defaultNewFileTarget } from "./newFileTarget";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = mac ? "⌘" : "Ctrl+";

export const NO_PROJECT = `No project is open. ${MOD}N makes an untitled file you can save in any folder.`;

/** The project and folder an open dialog started at, and the files view it shows the file in. */
export interface NewFileStart {
  root: string;
  folder: string;
  viewId: string | null;
}

export const useNewFileDialog = create<{ start: NewFileStart | null }>(() => ({ start: null }));

const NewFileDialog = lazy(() => import("./components/NewFileDialog").then((m) => ({ default: m.NewFileDialog })));

const close = () => useNewFileDialog.setState({ start: null });

export function NewFileDialogHost() {
  const start = useNewFileDialog((s) => s.start);
  if (!start) return null;
  return (
    <Suspense fallback={null}>
      <NewFileDialog root={start.root} folder={start.folder} viewId={start.viewId} onClose={close} />
    </Suspense>
  );
}

/** Opens the dialog at the folder the user is looking at; with no project open, says how to make an untitled file. */
export function openNewFileDialog(): void {
  const start = defaultNewFileTarget();
  if (!start) {
    toast(NO_PROJECT, "info");
    return;
  }
  if (useNewFileDialog.getState().start) return;
  useNewFileDialog.setState({ start });
}
