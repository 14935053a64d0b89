/** The workspace menu: a filterable list of the workspaces with their projects and signals, and the workspace actions. */
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { LAYER } from "../../lib/layers";
import { setMenuFocusReturn, useContextMenu, type MenuItem } from "../../lib/ContextMenu";
import { openFolderDialog } from "../../shell/commands";
import { initialsOf, switchTo, useWorkspaces } from "../store";
import { alsoShownIn, askDeleteWorkspace, deleteBlocker, moveWorkspace, projectSummary } from "../actions";
import { textOn, useWorkspaceUi, workspaceShortcut } from "../look";
import { signalWords } from "../signals";
import { useSignals } from "./useSignals";

const WIDTH = 330;
const MAX_HEIGHT = 560;
const EDGE = 8;
const TONE_COLOR: Record<string, string> = { warning: "#f59e0b", danger: "#ef4444", info: "#60a5fa" };
const baseName = (p: string) => p.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? p;

/** The workspaces a query keeps: by name or by the folder name of one of their projects. */
export function filterWorkspaces(order: readonly string[], defs: Record<string, { name: string; projects: string[] }>, query: string): string[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...order];
  return order.filter((id) => {
    const d = defs[id];
    return !!d && (d.name.toLowerCase().includes(q) || d.projects.some((p) => baseName(p).toLowerCase().includes(q)));
  });
}

export function WorkspaceMenu({ anchor, onClose }: { anchor: HTMLElement | null; onClose: () => void }) {
  const { defs, order, current } = useWorkspaces();
  const openDialog = useWorkspaceUi((s) => s.openDialog);
  const signals = useSignals();
  const [query, setQuery] = useState("");
  const shown = useMemo(() => filterWorkspaces(order, defs, query), [order, defs, query]);
  const [highlight, setHighlight] = useState(0);
  const ref = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const switching = useRef(false);
  const ctx = useContextMenu();
  const [pos, setPos] = useState({ left: 0, top: 0, maxHeight: MAX_HEIGHT });
  const startCurrent = useRef(current);

  useLayoutEffect(() => {
    const r = anchor?.getBoundingClientRect();
    const maxHeight = Math.min(MAX_HEIGHT, window.innerHeight - 16);
    const height = Math.min(ref.current?.offsetHeight ?? maxHeight, maxHeight);
    const left = Math.max(EDGE, Math.min((r ? r.right : 56) + 12, window.innerWidth - WIDTH - EDGE));
    const top = Math.max(EDGE, Math.min(r ? r.top : 40, window.innerHeight - height - EDGE));
    setPos({ left, top, maxHeight });
  }, [anchor, shown.length]);

  useEffect(() => {
    const at = query.trim() === "" ? Math.max(0, shown.indexOf(current ?? "")) : 0;
    setHighlight(at);
    // The highlight follows the query, not every catalogue change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);

  useEffect(() => {
    input.current?.focus();
    return () => {
      if (!switching.current) anchor?.focus();
    };
  }, [anchor]);

  useEffect(() => {
    if (current !== startCurrent.current) onClose();
  }, [current, onClose]);

  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor?.contains(t) || (t instanceof Element && t.closest('[role="menu"]'))) return;
      onClose();
    };
    const onBlur = () => onClose();
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [anchor, onClose]);

  const pick = (id: string) => {
    if (id === current) {
      onClose();
      return;
    }
    switching.current = true;
    onClose();
    void switchTo(id).then((ok) => {
      if (!ok && (!document.activeElement || document.activeElement === document.body)) anchor?.focus();
    });
  };

  const rowItems = (id: string): MenuItem[] => {
    const idx = order.indexOf(id);
    const blocker = deleteBlocker(id);
    return [
      { id: "switch", label: id === current ? "Shown here" : "Switch", disabled: id === current, run: () => pick(id) },
      { id: "edit", label: "Rename / color…", run: () => openDialog({ kind: "edit", id }) },
      { id: "up", label: "Move up", separatorBefore: true, disabled: idx <= 0, run: () => void moveWorkspace(id, -1) },
      { id: "down", label: "Move down", disabled: idx < 0 || idx >= order.length - 1, run: () => void moveWorkspace(id, 1) },
      {
        id: "delete",
        label: "Delete…",
        separatorBefore: true,
        danger: true,
        disabled: blocker !== null,
        hint: blocker ?? undefined,
        run: () => {
          onClose();
          void askDeleteWorkspace(id);
        },
      },
    ];
  };

  const openRowMenu = (id: string, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    // The row cannot hold the keyboard: without this, closing the row's menu left it on the
    // page body, where this menu's keys no longer reached it.
    setMenuFocusReturn(el, () => input.current);
    ctx.openAt(r.left + 24, r.bottom - 4, rowItems(id), el);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (query !== "") setQuery("");
      else onClose();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (shown.length === 0) return;
      setHighlight((h) => (h + (e.key === "ArrowDown" ? 1 : -1) + shown.length) % shown.length);
    } else if (e.key === "Enter" && e.target === input.current) {
      e.preventDefault();
      const id = shown[Math.min(highlight, shown.length - 1)];
      if (id) pick(id);
    } else if ((e.key === "F10" && e.shiftKey) || e.key === "ContextMenu") {
      e.preventDefault();
      const id = shown[highlight];
      const el = id ? ref.current?.querySelector<HTMLElement>(`[data-workspace-row="${CSS.escape(id)}"]`) : null;
      if (id && el) openRowMenu(id, el);
    } else if (e.key === "Tab") {
      const els = [...(ref.current?.querySelectorAll<HTMLElement>("input, button:not([disabled])") ?? [])];
      if (els.length === 0) return;
      e.preventDefault();
      const at = els.indexOf(document.activeElement as HTMLElement);
      els[(at + (e.shiftKey ? -1 : 1) + els.length) % els.length]!.focus();
    }
  };

  const renameBlock = current ? null : "No workspace is shown";
  const deleteBlock = current ? deleteBlocker(current) : "No workspace is shown";

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label="Workspaces"
      data-workspace-menu=""
      onKeyDown={onKey}
      className="fixed flex flex-col overflow-hidden rounded-lg border border-line bg-raised text-fg shadow-xl"
      style={{ left: pos.left, top: pos.top, width: WIDTH, maxHeight: pos.maxHeight, zIndex: LAYER.panel }}
    >
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <input
          ref={input}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder="Switch workspace…"
          aria-label="Switch workspace…"
          className="min-w-0 flex-1 bg-transparent text-[13px] outline-none"
        />
        <span className="text-[11px] text-muted">Ctrl+Shift+1…9</span>
      </div>
      <div role="listbox" aria-label="Workspaces" className="min-h-0 flex-1 overflow-y-auto py-1">
        {shown.length === 0 && <div className="px-3 py-2 text-[12px] text-muted">No workspace matches “{query}”.</div>}
        {shown.map((id, i) => {
          const d = defs[id]!;
          const words = signalWords(signals[id]);
          const s = signals[id];
          const also = alsoShownIn(id);
          const summary = projectSummary(d) + (also ? ` — also in ${also}` : "");
          const pos1 = order.indexOf(id) + 1;
          const name = [`${d.name}, ${summary}`, words, id === current ? "shown here" : ""].filter((x) => x !== "").join(", ");
          return (
            <div
              key={`${i}:${id}`}
              role="option"
              aria-selected={i === highlight}
              aria-label={name}
              title={[d.name, ...d.projects].join("\n")}
              data-workspace-row={id}
              data-highlighted={i === highlight ? "true" : undefined}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => pick(id)}
              onContextMenu={(e) => {
                e.preventDefault();
                // Where the keys open it too: by the row, not under the pointer.
                openRowMenu(id, e.currentTarget);
              }}
              className={`mx-1 flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 ${i === highlight ? "bg-hover" : ""}`}
            >
              <span className="flex shrink-0 items-center justify-center rounded text-[11px] font-semibold" style={{ width: 24, height: 24, background: d.color, color: textOn(d.color) }}>
                {initialsOf(d.name)}
              </span>
              <span className="min-w-0 flex-1">
                <span className={`block truncate text-[13px] ${id === current ? "font-semibold" : ""}`}>{d.name}</span>
                <span className="block truncate text-[11px] text-muted">{summary}</span>
              </span>
              {s && s.look > 0 && (
                <span title={words} className="rounded-full px-1.5 text-[10px] font-bold" style={{ background: TONE_COLOR[s.tone ?? "info"], color: "#111" }}>
                  {s.look > 99 ? "99+" : s.look}
                </span>
              )}
              {s && s.look === 0 && s.agents > 0 && <span title={words} className="h-2 w-2 animate-pulse rounded-full" style={{ background: "#19b5b0" }} />}
              {pos1 >= 1 && pos1 <= 9 && <span className="text-[11px] text-muted">{workspaceShortcut(pos1)}</span>}
              {id === current && <span aria-hidden>✓</span>}
            </div>
          );
        })}
      </div>
      <div className="flex flex-col border-t border-line py-1 text-[13px]">
        <FooterAction label="New workspace…" onRun={() => openDialog({ kind: "new" })} />
        <FooterAction label="Rename / color…" blocked={renameBlock} onRun={() => current && openDialog({ kind: "edit", id: current })} />
        <FooterAction
          label="Add project folder…"
          hint="Ctrl+O"
          onRun={() => {
            onClose();
            void openFolderDialog();
          }}
        />
        <FooterAction
          label="Delete workspace…"
          danger
          blocked={deleteBlock}
          onRun={() => {
            onClose();
            if (current) void askDeleteWorkspace(current);
          }}
        />
      </div>
      {ctx.node}
    </div>
  );
}

function FooterAction({ label, hint, blocked = null, danger, onRun }: { label: string; hint?: string; blocked?: string | null; danger?: boolean; onRun: () => void }) {
  return (
    <button
      type="button"
      data-workspace-action={label}
      disabled={blocked !== null}
      title={blocked ?? undefined}
      onClick={onRun}
      className={`mx-1 flex items-center justify-between rounded-md px-2 py-1 text-left hover:bg-hover disabled:opacity-50 ${danger ? "text-danger" : ""}`}
    >
      <span>{label}</span>
      {(blocked ?? hint) && <span className="ml-3 truncate text-[11px] text-muted">{blocked ?? hint}</span>}
    </button>
  );
}
