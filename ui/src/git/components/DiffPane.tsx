import { useEffect, useMemo, useState } from "react";
import { confirmDialog, errorText } from "../../shell/stores/ui";
import { gitClient } from "../client";
import { flattenFiles, parseUnifiedDiff } from "../../lib/diff";
import { openInEditor } from "../menus";
import { run } from "../stores";
import type { DiffResult, DiffTarget } from "../types";
import { useDiffHighlight } from "../../lib/diffHighlight";
import { DiffView } from "../../lib/DiffView";

export const TRUNCATED_NOTE = "Diff truncated at 2 MB — open the file in an editor to see everything.";

export function DiffPane({ target, onClose }: { target: DiffTarget; onClose: () => void }) {
  const [answer, setAnswer] = useState<{ key: string; result?: DiffResult; error?: string } | null>(null);
  const [wrap, setWrap] = useState(false);
  const key = JSON.stringify([target.root, target.repo, target.spec]);

  useEffect(() => {
    let live = true;
    gitClient()
      .diff(target.root, target.repo, target.spec)
      .then(
        (result) => live && setAnswer({ key, result }),
        (failure) => live && setAnswer({ key, error: errorText(failure) }),
      );
    // An answer for a target that is no longer shown is dropped.
    return () => {
      live = false;
    };
  }, [key, target.root, target.repo, target.spec]);

  // Heard on the document, after the page's own handlers and before the window's: the key
  // that closes the diff is taken, so the side panel around the view stays open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || document.querySelector("[role=dialog],[role=alertdialog],[role=menu]")) return;
      e.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  const current = answer?.key === key ? answer : null;
  const files = useMemo(() => parseUnifiedDiff(current?.result?.text ?? ""), [current?.result?.text]);
  const flat = useMemo(() => flattenFiles(files), [files]);
  const path = "path" in target.spec ? (target.spec.path ?? null) : null;
  // A single file's own path chooses the language; several files switch it at each heading.
  const langPath = files.length === 1 ? (files[0]!.newPath ?? files[0]!.oldPath ?? path) : path;
  const hl = useDiffHighlight(flat.lines, langPath);
  const slash = target.title.lastIndexOf("/");
  const name = slash >= 0 ? target.title.slice(slash + 1) : target.title;
  const folder = slash >= 0 ? target.title.slice(0, slash) : "";

  const act = async (op: "stage" | "unstage" | "discard") => {
    if (!path) return;
    let ok: boolean;
    if (op === "discard") {
      const untracked = target.group === "untracked";
      const yes = await confirmDialog({
        title: "Discard changes?",
        message: untracked ? `Delete untracked ${path}? This can't be undone.` : `Discard all changes to ${path}? This can't be undone.`,
        confirmLabel: untracked ? "Delete file" : "Discard",
        danger: true,
      });
      if (!yes) return;
      ok = await run(target.root, target.repo, untracked ? { op: "discard", paths: [], untracked: [path] } : { op: "discard", paths: [path], untracked: [] });
    } else ok = await run(target.root, target.repo, { op, paths: [path] });
    if (ok) onClose();
  };

  const btn = "shrink-0 whitespace-nowrap rounded px-2 py-0.5 text-xs hover:bg-black/10";
  return (
    <section data-testid="diff-pane" className="flex h-full min-w-0 flex-col">
      <header className="flex flex-wrap items-center gap-x-2 gap-y-1 border-b border-black/10 px-2 py-1 text-sm">
        <button type="button" className={btn} onClick={onClose} title="Back (Esc)">
          Back (Esc)
        </button>
        <span className="min-w-[6rem] max-w-full truncate" title={target.title}>
          <span className="font-medium">{name}</span> <span className="text-muted">{folder}</span>
        </span>
        {(flat.additions > 0 || flat.deletions > 0) && (
          <span className="shrink-0 whitespace-nowrap text-xs" data-testid="diff-stats">{`+${flat.additions} −${flat.deletions}`}</span>
        )}
        <span className="flex-1" />
        <button type="button" className={btn} onClick={() => setWrap(!wrap)}>
          {wrap ? "Don't wrap lines" : "Wrap long lines"}
        </button>
        {path && (
          <button type="button" className={btn} onClick={() => openInEditor(target.root, target.repo ? `${target.repo}/${path}` : path)}>
            Open file in editor
          </button>
        )}
        {(target.group === "unstaged" || target.group === "untracked") && (
          <>
            <button type="button" className={btn} onClick={() => void act("discard")}>
              Discard changes
            </button>
            <button type="button" className={btn} onClick={() => void act("stage")}>
              Stage file
            </button>
          </>
        )}
        {target.group === "staged" && (
          <button type="button" className={btn} onClick={() => void act("unstage")}>
            Unstage file
          </button>
        )}
      </header>
      <div className="min-h-0 flex-1">
        {!current ? (
          <p className="p-3 text-muted">Loading…</p>
        ) : current.error !== undefined ? (
          <p className="whitespace-pre-wrap p-3 text-red-500">{current.error}</p>
        ) : flat.lines.length === 0 ? (
          <p className="p-3 text-muted">No changes to show.</p>
        ) : (
          <div className="flex h-full flex-col">
            <div className="min-h-0 flex-1">
              <DiffView lines={flat.lines} wrap={wrap} tokensOf={hl.tokensOf} onRange={hl.onRange} />
            </div>
            {current.result?.truncated && <p className="p-2 text-xs text-muted">{TRUNCATED_NOTE}</p>}
          </div>
        )}
      </div>
    </section>
  );
}
