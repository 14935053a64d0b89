/**
 * An untitled text in a files view: a toolbar with its name, "Not saved", a
 * language picker, Save, Discard and Close, and the text editor. The window
 * keeps the buffer across restarts until it is saved as a file or discarded.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { backend, inDesktopShell } from "../../native";
import { saveAsNative, showLooseFile } from "../../openfile";
import { useProjects } from "../../shell/stores/projects";
import { confirmDialog, errorText } from "../../shell/stores/ui";
import { removeUntitled, setUntitledLang, setUntitledText, useUntitled, type UntitledBuffer } from "../untitled";
import { languageFromContent, languageFromModeline, languageFromShebang, languageOf, normalizeLanguage } from "../../lib/detect";
import { checkNewPath, createProjectFile, inFolder, pathExists } from "../newFile";
import { defaultNewFileTarget } from "../newFileTarget";
import { openFileIn } from "../views";
import HighlightedEditor from "./HighlightedEditor";

const MOD = typeof navigator !== "undefined" && /Mac/.test(navigator.platform) ? "⌘" : "Ctrl+";
/** Content detection reads this much of the text. */
const DETECT_CHARS = 4096;
/** Mode lines are looked for in this many first lines. */
const MODELINE_LINES = 6;

/** The languages offered, by file extension, in the picker's order. */
export const UNTITLED_LANGUAGES: readonly [string, string][] = [
  ["txt", "Plain text"], ["md", "Markdown"], ["ts", "TypeScript"], ["tsx", "TSX"], ["js", "JavaScript"], ["json", "JSON"],
  ["yaml", "YAML"], ["toml", "TOML"], ["py", "Python"], ["rs", "Rust"], ["go", "Go"], ["swift", "Swift"], ["java", "Java"],
  ["kt", "Kotlin"], ["c", "C"], ["cpp", "C++"], ["rb", "Ruby"], ["php", "PHP"], ["sh", "Shell"], ["sql", "SQL"],
  ["html", "HTML"], ["css", "CSS"], ["xml", "XML"], ["mmd", "Mermaid"],
];

/** The language of the text itself: shebang, else a mode line among the first lines, else its content; "text" when nothing matches. */
export function detectUntitledLanguage(text: string): string {
  const lines = text.split("\n", MODELINE_LINES);
  const modeLine = lines.find((l) => /-\*-|vim:|vi:|ex:/.test(l)) ?? null;
  return (
    languageFromShebang(lines[0] ?? null) ??
    languageFromModeline(modeLine) ??
    languageFromContent(text.slice(0, DETECT_CHARS)) ??
    "text"
  );
}

/** The buffer's language: its chosen extension's, else what the text says. */
export function untitledLanguage(b: Pick<UntitledBuffer, "lang" | "text">): string {
  return b.lang ? languageOf(`x.${b.lang}`) : detectUntitledLanguage(b.text);
}

/** "untitled.<ext>": the chosen extension, else the listed one of the detected language, else txt. */
export function defaultFileName(b: Pick<UntitledBuffer, "lang" | "text">): string {
  if (b.lang) return `untitled.${b.lang}`;
  const detected = detectUntitledLanguage(b.text);
  const ext = UNTITLED_LANGUAGES.find(([e]) => e !== "txt" && languageOf(`x.${e}`) === detected)?.[0] ?? "txt";
  return `untitled.${ext}`;
}

/** The part of a file name selected for editing: up to its last "." unless that is the first character. */
export function stemRange(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return [0, dot > 0 ? dot : name.length];
}

const lastSegment = (p: string) => p.split("/").filter(Boolean).at(-1) ?? p;

export function SaveSheet({ buffer, viewId, onCancel }: { buffer: UntitledBuffer; viewId: string; onCancel: () => void }) {
  // The saved file takes the buffer's place in this files view.
  const onSaved = (root: string, path: string) => openFileIn(viewId, { kind: "file", root, path, canvas: null });
  const items = useProjects((s) => s.items);
  const order = useProjects((s) => s.order);
  const open = order.filter((r) => items[r]);
  const [name, setName] = useState(() => defaultFileName(buffer));
  // The project the user is looking at, as a new file would start in it: the tree's selection or
  // the shown file of the focused files view, the file focus, the focused view's project.
  const [root, setRoot] = useState<string | null>(() => {
    const start = defaultNewFileTarget()?.root;
    return start && open.includes(start) ? start : (open[0] ?? null);
  });
  const [folder, setFolder] = useState("");
  const [exists, setExists] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const before = useRef<Element | null>(typeof document !== "undefined" ? document.activeElement : null);
  const sheet = useRef<HTMLDivElement>(null);
  const checked = checkNewPath(inFolder(folder, name), "file");
  const path = checked.ok ? checked.path : null;

  useEffect(() => {
    const el = nameField.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(...stemRange(el.value));
  }, []);
  useEffect(() => {
    // Focus goes back to where it was when the sheet leaves with it.
    const sheetEl = sheet.current;
    return () => {
      const a = document.activeElement;
      if (!a || a === document.body || (sheetEl && sheetEl.contains(a)) || !a.isConnected) (before.current as HTMLElement | null)?.focus?.();
    };
  }, []);
  useEffect(() => {
    let live = true;
    setExists(false);
    if (root && path) void pathExists(root, path).then((e) => live && setExists(e));
    return () => {
      live = false;
    };
  }, [root, path]);

  const folders = useMemo(() => (root ? (items[root]?.files ?? []).filter((f) => f.isDir).map((f) => f.path) : []), [items, root]);
  const status = error ?? (!checked.ok ? checked.message : exists && path ? `${path} exists: Replace overwrites it` : root && path ? `${items[root]?.name ?? lastSegment(root)}/${path}` : "");

  const save = async () => {
    if (!root) return;
    if (!path) {
      setError(checked.ok ? "Enter a file name" : checked.message);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      if (exists) await backend.writeText(root, path, buffer.text);
      else await createProjectFile(root, path, buffer.text);
      onSaved(root, path);
      await removeUntitled(buffer.id);
    } catch (e) {
      const m = errorText(e);
      if (/already exists/i.test(m)) setExists(true);
      setError(m);
      setSaving(false);
    }
  };

  // The system's save panel, for a folder outside the open projects (or any folder when none
  // is open). A file it puts inside a project of this window opens there; elsewhere it is shown
  // as a loose file. Cancelling the panel changes nothing.
  const saveElsewhere = async () => {
    setSaving(true);
    setError(null);
    try {
      const saved = await saveAsNative(name.trim() || defaultFileName(buffer), buffer.text);
      if (!saved) {
        setSaving(false);
        return;
      }
      if (saved.loose) {
        await removeUntitled(buffer.id);
        showLooseFile({ root: saved.root, path: saved.path, abs: `${saved.root.replace(/\/+$/, "")}/${saved.path}` });
        return;
      }
      await useProjects.getState().refresh(saved.root);
      onSaved(saved.root, saved.path);
      await removeUntitled(buffer.id);
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  return (
    <div
      ref={sheet}
      data-testid="save-sheet"
      role="dialog"
      aria-label={`Save ${buffer.name}`}
      className="absolute top-10 right-2 z-20 flex w-[400px] flex-col gap-2 rounded-lg border border-line bg-raised p-3 text-sm shadow-lg"
    >
      {open.length === 0 ? (
        <p className="m-0 text-muted">No project is open: pick any folder on this computer.</p>
      ) : (
        <>
          <label className="flex flex-col gap-1">
            <span className="text-xs text-muted">Name</span>
            <input ref={nameField} value={name} onChange={(e) => (setName(e.target.value), setError(null))} className="rounded border border-black/15 px-2 py-1" />
          </label>
          <div className="flex flex-col gap-1">
            <span className="text-xs text-muted">Project</span>
            <div className="flex flex-wrap gap-1">
              {open.map((r) => (
                <button
                  key={r}
                  type="button"
                  aria-pressed={r === root}
                  title={r}
                  onClick={() => (setRoot(r), setFolder(""), setError(null))}
                  className={`rounded px-2 py-0.5 ${r === root ? "bg-accent text-accent-fg" : "bg-hover"}`}
                >
                  {items[r]?.name || lastSegment(r)}
                </button>
              ))}
            </div>
          </div>
          <label className="flex flex-col gap-1">
            <span className="text-xs text-muted">Folder</span>
            <input list={`save-folders-${buffer.id}`} value={folder} placeholder="(project folder)" onChange={(e) => (setFolder(e.target.value), setError(null))} className="rounded border border-black/15 px-2 py-1" />
            <datalist id={`save-folders-${buffer.id}`}>
              {folders.map((f) => (
                <option key={f} value={f} />
              ))}
            </datalist>
          </label>
          <div data-testid="save-sheet-path" className={`truncate text-xs ${error || !checked.ok || exists ? "text-danger" : "text-faint"}`}>
            {status}
          </div>
        </>
      )}
      <div className="flex justify-end gap-2">
        {inDesktopShell && (
          <button type="button" disabled={saving} onClick={() => void saveElsewhere()} data-save-sheet-other="" className="mr-auto rounded px-3 py-1 hover:bg-hover disabled:opacity-50">
            Other folder…
          </button>
        )}
        <button type="button" onClick={onCancel} className="rounded px-3 py-1 hover:bg-hover">
          Cancel
        </button>
        {open.length > 0 && (
          <button
            type="button"
            disabled={saving || !path}
            onClick={() => void save()}
            data-save-sheet-save=""
            className={`rounded px-3 py-1 font-semibold disabled:opacity-50 ${exists ? "bg-danger text-danger-fg" : "bg-accent text-accent-fg"}`}
          >
            {exists ? "Replace" : "Save"}
          </button>
        )}
      </div>
    </div>
  );
}

export function UntitledView({ id, viewId, onClose, active }: { id: string; viewId: string; onClose: () => void; active: () => boolean }) {
  const buffer = useUntitled((s) => s.buffers[id]);
  const [saving, setSaving] = useState(false);
  const region = useRef<HTMLDivElement>(null);
  const detected = buffer ? detectUntitledLanguage(buffer.text) : "text";

  const discard = async () => {
    if (!buffer) return;
    if (buffer.text === "") {
      await removeUntitled(id);
      return;
    }
    const ok = await confirmDialog({ title: `Discard “${buffer.name}”?`, message: "Its text is deleted and cannot be restored.", confirmLabel: "Discard", danger: true });
    if (ok) await removeUntitled(id);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!active()) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        e.stopPropagation();
        setSaving(true);
        return;
      }
      if (e.key !== "Escape") return;
      // An Escape typed in a column drawer is the drawer's: it closes the drawer alone. This
      // listener runs before the drawer's own (capture on the window), so it must step aside.
      if (e.target instanceof Element && e.target.closest("[data-column-drawer]")) return;
      if (saving) {
        setSaving(false);
      } else {
        if (document.querySelector('[role="dialog"][aria-modal="true"], [role="menu"]')) return;
        const a = document.activeElement as HTMLElement | null;
        if (a && region.current?.contains(a) && ["INPUT", "TEXTAREA", "SELECT"].includes(a.tagName)) a.blur();
        else onClose();
      }
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active, onClose, saving]);

  if (!buffer) return null;
  return (
    <div ref={region} role="region" aria-label={`${buffer.name} (not saved)`} className="relative flex h-full min-h-0 flex-col" data-testid="untitled-view">
      <header className="@container flex h-10 shrink-0 items-center gap-2 overflow-hidden border-b border-black/10 px-3 text-sm">
        <svg aria-hidden width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className="shrink-0 text-muted">
          <path d="M6 3h8l4 4v14H6z" />
          <path d="M14 3v4h4" />
        </svg>
        <span className="min-w-[3rem] truncate font-semibold" title={`${buffer.name}: not saved yet. kivo keeps it across restarts until you save or discard it.`}>
          {buffer.name}
        </span>
        <span data-testid="untitled-status" title={`${MOD}S to save it as a file`} className="flex shrink-0 items-center gap-1 text-xs text-muted">
          <span aria-hidden className="h-1.5 w-1.5 rounded-full bg-amber-500" />
          <span className="whitespace-nowrap">Not saved</span>
        </span>
        <span className="flex-1" />
        <select
          aria-label="Language"
          value={buffer.lang ?? ""}
          onChange={(e) => setUntitledLang(id, e.target.value === "" ? null : e.target.value)}
          className="max-w-[7rem] min-w-0 rounded border border-black/15 bg-transparent px-1 py-0.5 text-xs"
        >
          <option value="">{detected !== "text" ? `Auto (${UNTITLED_LANGUAGES.find(([e]) => languageOf(`x.${e}`) === detected)?.[1] ?? detected})` : "Auto"}</option>
          {UNTITLED_LANGUAGES.map(([ext, label]) => (
            <option key={ext} value={ext}>
              {label}
            </option>
          ))}
        </select>
        <button type="button" title={`Save as a file (${MOD}S)`} onClick={() => setSaving(true)} className="rounded bg-accent px-2 py-0.5 text-xs font-semibold text-accent-fg">
          Save…
        </button>
        <button type="button" aria-label="Discard…" title="Discard…" onClick={() => void discard()} className="rounded px-1.5 hover:bg-hover">
          <svg aria-hidden width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
            <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" />
          </svg>
        </button>
        <span aria-hidden className="h-4 w-px bg-black/10" />
        <button type="button" aria-label="Close (stays under Files › Unsaved)" title="Close (stays under Files › Unsaved) Esc" className="rounded px-2 hover:bg-hover" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className="min-h-0 flex-1">
        <HighlightedEditor label={`${buffer.name} source`} language={normalizeLanguage(untitledLanguage(buffer)) ?? "text"} value={buffer.text} onChange={(t) => setUntitledText(id, t)} autoFocus />
      </div>
      {saving && <SaveSheet buffer={buffer} viewId={viewId} onCancel={() => setSaving(false)} />}
    </div>
  );
}

export default UntitledView;
