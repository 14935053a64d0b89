/**
 * The "New file in project" dialog: a path typed relative to a project, checked as it is
 * typed, with the project's folders as suggestions; an existing file is opened instead.
 */
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { Dialog } from "../../shell/notices/Dialog";
import { useProjects } from "../../shell/stores/projects";
import { errorText } from "../../shell/stores/ui";
import { checkNewPath, createProjectFile, pathExists, projectFolders, refusedFormat, templateFor } from "../newFile";
import { openCreatedFile } from "../views";

const mac = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const MOD = mac ? "⌘" : "Ctrl+";

type Status = { text: string; tone: "faint" | "danger" | "warning" | "plain" };

export interface NewFileDialogProps {
  root: string;
  folder: string;
  viewId: string | null;
  onClose: () => void;
}

export function NewFileDialog({ root: startRoot, folder, viewId, onClose }: NewFileDialogProps) {
  const order = useProjects((s) => s.order);
  const items = useProjects((s) => s.items);
  const roots = order.filter((r) => items[r]);
  const [root, setRoot] = useState(startRoot);
  const [value, setValue] = useState(folder ? `${folder}/` : "");
  const [exists, setExists] = useState<{ path: string; yes: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  const name = items[root]?.name ?? root;
  const folders = useMemo(() => projectFolders(root), [root, items]);

  const checked = value.trim() === "" ? null : checkNewPath(value, "file");
  const path = checked?.ok ? checked.path : null;
  const refused = path ? refusedFormat(path) : null;
  const isFile = path !== null && exists?.path === `${root}\u0000${path}` && exists.yes;

  useEffect(() => {
    if (!path) return;
    let live = true;
    const key = `${root}\u0000${path}`;
    void pathExists(root, path).then((yes) => live && setExists({ path: key, yes }));
    return () => {
      live = false;
    };
  }, [root, path]);

  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [root]);

  // Ctrl or ⌘ with a digit picks one of the first nine projects.
  useEffect(() => {
    if (roots.length < 2) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(mac ? e.metaKey : e.ctrlKey) || e.altKey || e.shiftKey || !/^[1-9]$/.test(e.key)) return;
      const pick = roots[Number(e.key) - 1];
      if (!pick) return;
      e.preventDefault();
      e.stopPropagation();
      setRoot(pick);
      setFailure(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [roots]);

  let status: Status;
  if (failure) status = { text: failure, tone: "danger" };
  else if (checked === null) status = { text: "Type a path relative to the project: src/utils/date.ts", tone: "faint" };
  else if (!checked.ok) status = { text: checked.message, tone: "danger" };
  else if (isFile) status = { text: `${checked.path} exists: Enter opens it`, tone: "warning" };
  else if (refused) status = { text: refused, tone: "danger" };
  else {
    const t = templateFor(checked.path).template;
    status = { text: t === "canvas" ? "Starts as an empty board." : t === "ipynb" ? "Starts as a notebook with one empty code cell." : "", tone: "plain" };
  }
  const disabled = busy || path === null || (refused !== null && !isFile);

  const submit = async () => {
    if (disabled || path === null) return;
    setBusy(true);
    setFailure(null);
    try {
      // Asked again here: the answer shown may be older than the last key.
      if (await pathExists(root, path)) {
        onClose();
        openCreatedFile(root, path, viewId);
        return;
      }
      const made = await createProjectFile(root, path);
      onClose();
      openCreatedFile(root, made.path, viewId);
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const tones: Record<Status["tone"], string> = { faint: "text-muted", danger: "text-red-600", warning: "text-amber-600", plain: "" };
  return (
    <Dialog
      open
      title="New file in project"
      width={480}
      takeFocus
      onClose={onClose}
      footer={
        <>
          <button type="button" className="rounded border border-line px-3 py-1" onClick={onClose}>
            Cancel
          </button>
          <button type="button" data-testid="new-file-submit" className="rounded bg-accent px-3 py-1 text-white disabled:opacity-40" disabled={disabled} onClick={() => void submit()}>
            {isFile ? "Open" : "Create"}
          </button>
        </>
      }
    >
      {roots.length > 1 ? (
        <div role="radiogroup" aria-label="Project" className="mb-2 flex flex-wrap gap-1">
          {roots.map((r, i) => (
            <button
              key={r}
              type="button"
              role="radio"
              aria-checked={r === root}
              title={`${r}${i < 9 ? ` (${MOD}${i + 1})` : ""}`}
              className={`rounded border px-2 py-0.5 text-xs ${r === root ? "border-accent bg-accent/15" : "border-line"}`}
              onClick={() => {
                setRoot(r);
                setFailure(null);
              }}
            >
              {items[r]?.name ?? r}
            </button>
          ))}
        </div>
      ) : null}
      <label className="flex flex-col gap-1 text-sm">
        <span>Path in {name}</span>
        <input
          ref={input}
          data-testid="new-file-path"
          list={listId}
          value={value}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          aria-invalid={checked !== null && !checked.ok}
          className="rounded border border-line px-2 py-1 font-mono text-sm"
          onChange={(e) => {
            setValue(e.target.value);
            setFailure(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void submit();
            }
          }}
        />
      </label>
      <datalist id={listId}>
        {folders.map((f) => (
          <option key={f} value={f} />
        ))}
      </datalist>
      <div data-testid="new-file-status" className={`mt-2 min-h-5 text-xs ${tones[status.tone]}`}>
        {status.text}
      </div>
      <div data-testid="new-file-full-path" className="truncate text-xs text-muted" title={path ? `${root}/${path}` : root}>
        {root}/{path ?? ""}
      </div>
    </Dialog>
  );
}
