/** The changed files of one repository, in their groups, with the rows' clicks and menus. */
import { useState, type MouseEvent } from "react";
import type { MenuItem } from "../../lib/ContextMenu";
import { changeFileMenu, discardFiles, openInEditor, projectPath, type Where } from "../menus";
import { GROUP_ORDER, GROUP_TITLES, LETTER_NAMES, letterOf, letterTone, type Groups } from "../model";
import { run } from "../stores";
import { HeaderButton, HoverButton } from "./Section";
import type { DiffTarget, FileGroup, StatusFile } from "../types";

/** A group lists at most this many files until the user asks for all. */
const GROUP_CAP = 400;

const TONE: Record<string, string> = { success: "text-green-600", danger: "text-red-600", info: "text-blue-600", faint: "text-muted", warning: "text-amber-600" };

export function FileRow({ f, group, onOpen, onToggle, onMenu, onOpenFile, onDiscard }: { f: StatusFile; group: FileGroup; onOpen: () => void; onToggle: () => void; onMenu: (e: MouseEvent) => void; onOpenFile?: () => void; onDiscard?: () => void }) {
  const letter = letterOf(f, group);
  // An untracked folder ("docs/") keeps its slash on its name, not as an empty name in its parent.
  const folder = f.path.endsWith("/");
  const bare = folder ? f.path.slice(0, -1) : f.path;
  const slash = bare.lastIndexOf("/");
  const toggle = group === "staged" ? "Unstage" : group === "conflicts" ? "Mark resolved" : "Stage";
  return (
    <div data-file={f.path} data-group={group} className="group flex cursor-pointer items-center gap-1 px-3 text-sm hover:bg-black/5" title={f.origPath ? `${f.origPath} → ${f.path}` : f.path} onClick={onOpen} onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e);
      }}>
      <span className={`flex-1 truncate ${letter === "D" ? "line-through" : ""}`}>
        {`${bare.slice(slash + 1)}${folder ? "/" : ""}`} <span className="text-xs text-muted">{slash >= 0 ? bare.slice(0, slash) : ""}</span>
      </span>
      {onOpenFile && <HoverButton label="Open file" onClick={onOpenFile} />}
      {onDiscard && (group === "unstaged" || group === "untracked") && <HoverButton label={group === "untracked" ? "Delete file" : "Discard changes"} onClick={onDiscard} />}
      <button
        type="button"
        className="text-xs opacity-0 group-hover:opacity-100 group-focus-ring:opacity-100 focus-ring:opacity-100"
        title={toggle}
        aria-label={toggle}
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        {group === "staged" ? "−" : "+"}
      </button>
      <span className={`w-4 text-center text-xs font-bold ${TONE[letterTone(letter)]}`} title={LETTER_NAMES[letter] ?? letter}>
        {letter}
      </span>
    </div>
  );
}

/** The diff a file of a group opens. */
export function fileDiff(w: Where, f: StatusFile, group: FileGroup): DiffTarget {
  return {
    root: w.root,
    repo: w.repo,
    title: f.path,
    group,
    spec: group === "untracked" ? { kind: "untracked", path: f.path } : group === "staged" ? { kind: "index", path: f.path } : { kind: "worktree", path: f.path },
  };
}

/** The actions of a group's heading: all of its files at once. */
function groupActions(w: Where, g: FileGroup, paths: string[]) {
  const stageAll = <HeaderButton label="Stage all" onClick={() => void run(w.root, w.repo, { op: "stage", paths })} />;
  if (g === "staged") return <HeaderButton label="Unstage all" onClick={() => void run(w.root, w.repo, { op: "unstage", paths: [] })} />;
  if (g === "conflicts") return stageAll;
  return (
    <>
      {g === "untracked" ? (
        <HeaderButton label="Delete all untracked" onClick={() => void discardFiles(w, [], paths)} />
      ) : (
        <HeaderButton label="Discard all changes" onClick={() => void discardFiles(w, paths, [])} />
      )}
      {stageAll}
    </>
  );
}

/** The groups of a repository's files in their order, each foldable; empty groups are left out. */
export function FileGroups({ w, groups, openDiff, openMenu }: { w: Where; groups: Groups; openDiff: (t: DiffTarget) => void; openMenu: (e: MouseEvent, items: MenuItem[]) => void }) {
  const [showAll, setShowAll] = useState<Partial<Record<FileGroup, boolean>>>({});
  const [folded, setFolded] = useState<Partial<Record<FileGroup, boolean>>>({});
  const open = (f: StatusFile, group: FileGroup) => openDiff(fileDiff(w, f, group));
  const toggle = (f: StatusFile, group: FileGroup) => void run(w.root, w.repo, { op: group === "staged" ? "unstage" : "stage", paths: [f.path] });
  return (
    <>
      {GROUP_ORDER.filter((g) => groups[g].length > 0).map((g) => {
        const files = showAll[g] ? groups[g] : groups[g].slice(0, GROUP_CAP);
        const isFolded = folded[g] === true;
        return (
          <div key={g} data-group-list={g}>
            <div className="flex items-center gap-1 pr-2">
              <button type="button" aria-expanded={!isFolded} data-group-title="" className="flex-1 px-2 pt-1 text-left text-xs text-muted" onClick={() => setFolded({ ...folded, [g]: !isFolded })}>
                {`${isFolded ? "▸" : "▾"} ${GROUP_TITLES[g]}`} <span>{groups[g].length}</span>
              </button>
              {groupActions(w, g, groups[g].map((f) => f.path))}
            </div>
            {!isFolded &&
              files.map((f) => (
                <FileRow
                  key={f.path}
                  f={f}
                  group={g}
                  onOpen={() => open(f, g)}
                  onToggle={() => toggle(f, g)}
                  onMenu={(e) => openMenu(e, changeFileMenu(w, f, g, () => open(f, g)))}
                  onOpenFile={() => openInEditor(w.root, projectPath(w.repo, f.path))}
                  onDiscard={() => void (g === "untracked" ? discardFiles(w, [], [f.path]) : discardFiles(w, [f.path], []))}
                />
              ))}
            {!isFolded && files.length < groups[g].length && (
              <button type="button" className="px-3 text-xs" onClick={() => setShowAll({ ...showAll, [g]: true })}>
                {`Show all ${groups[g].length} files`}
              </button>
            )}
          </div>
        );
      })}
    </>
  );
}
