/** Loose files over the stage: a tab per file when there are several, and the file's view. */
import { lazy, Suspense } from "react";
import { Button } from "../lib/primitives";
import { useProjects } from "../shell/stores/projects";
import { toast, useUi } from "../shell/stores/ui";
import { loadFileTargetView } from "../files";
import { looseViewKey, useOpenedFiles, type LooseFile } from "./store";

const FileTargetView = lazy(loadFileTargetView);

const folderOf = (abs: string) => {
  const i = abs.lastIndexOf("/");
  return i <= 0 ? "/" : abs.slice(0, i);
};

/** Opens the loose file's folder as a project and shows the file there. */
export async function openFolderAsProject(entry: LooseFile): Promise<void> {
  const name = entry.root.slice(entry.root.lastIndexOf("/") + 1);
  const root = await useProjects.getState().addProject(entry.root, { activate: true }).catch(() => null);
  if (!root) {
    toast(`Couldn't open “${name}” as a project`, "error");
    return;
  }
  useOpenedFiles.getState().close(entry.abs);
  useUi.getState().setFocus({ kind: "file", root, path: entry.path, canvas: null });
}

export default function OpenedFileHost() {
  const files = useOpenedFiles((s) => s.files);
  const shown = useOpenedFiles((s) => s.shown);
  const { select, close } = useOpenedFiles.getState();
  const entry = files.find((f) => f.abs === shown);
  if (!entry) return null;
  const folder = folderOf(entry.abs);
  return (
    <section role="region" aria-label={`Opened file ${entry.path}`} data-testid="opened-file-host"
      className="absolute inset-0 z-20 flex flex-col bg-app pl-16">
      {files.length > 1 && (
        <div role="tablist" aria-label="Opened files" className="flex shrink-0 gap-1 border-b border-line px-2 pt-1">
          {files.map((f) => (
            <div key={f.abs} role="tab" aria-selected={f.abs === shown} title={f.abs}
              className={`flex items-center gap-1 rounded-t-md px-2 py-1 text-xs ${f.abs === shown ? "bg-raised text-fg" : "text-muted hover:bg-hover"}`}
              onClick={() => select(f.abs)}>
              <span>{f.path}</span>
              <button type="button" aria-label={`Close ${f.path}`} className="rounded px-1 hover:bg-hover"
                onClick={(e) => { e.stopPropagation(); close(f.abs); }}>×</button>
            </div>
          ))}
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        <Suspense fallback={null}>
          <FileTargetView key={entry.abs} target={{ kind: "file", root: entry.root, path: entry.path, canvas: null }}
            viewerKey={looseViewKey(entry.abs)} isActive={() => true} onClose={() => close(entry.abs)}
            actions={<Button size="sm" title={`Open ${folder} as a project`} onClick={() => void openFolderAsProject(entry)}>Open folder as project</Button>} />
        </Suspense>
      </div>
    </section>
  );
}
