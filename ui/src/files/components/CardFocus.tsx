/**
 * A card of a board shown large over the board: a text card in its Markdown
 * editor, a link card's address, or a file card's file in the focus view.
 */
import { Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { resolveTypedPath, splitBoardKey, useBoardDocs, type BoardNode } from "../../boards";
import { Spinner } from "../../lib/primitives";
import { clickLink } from "../../shell/links/links";
import { errorText, toast } from "../../shell/stores/ui";
import { cardLabel } from "../canvasDrawing";
import type { ViewerMode } from "../registry";
import HighlightedEditor from "./HighlightedEditor";
import FileTargetView from "./FileTargetView";
import SplitLayout, { ModeSwitch } from "./SplitLayout";
import MarkdownPreview from "../viewers/MarkdownPreview";
import { ScrollCoordinator } from "../../shell/stage/views/scrollSync";
import { useSettings } from "../../shell/stores/settings";
import { peek } from "../../shell/slots";

/** Edits of a board's text card reach the board this long after typing stops. */
export const TEXT_COMMIT_MS = 250;

const boardName = (rel: string) => rel.slice(rel.lastIndexOf("/") + 1).replace(/\.canvas$/i, "") || null;

function Header({ board, title, onClose, children }: { board: string | null; title: ReactNode; onClose: () => void; children?: ReactNode }) {
  return (
    <header className="flex h-10 shrink-0 items-center gap-2 border-b border-black/10 px-3 text-sm">
      <button type="button" data-testid="back-to-board" title="Back to board (Esc)" className="max-w-[10rem] shrink-0 truncate rounded px-1 text-muted hover:bg-black/5" onClick={onClose}>
        {board ?? "Board"}
      </button>
      <span aria-hidden="true" className="text-muted">
        ›
      </span>
      <span className="min-w-[4rem] truncate font-semibold" data-testid="file-title">
        {title}
      </span>
      {children}
      <span className="flex-1" />
      <button type="button" aria-label="Close" title="Close (Esc)" className="shrink-0 rounded px-2 hover:bg-black/5" onClick={onClose}>
        ✕
      </button>
    </header>
  );
}

/** Escape closes the focus, after blurring a text field that has the keyboard. */
function useEscape(box: React.RefObject<HTMLDivElement | null>, isActive: () => boolean, onClose: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !isActive()) return;
      if (document.querySelector('[role="dialog"],[role="menu"]')) return;
      // An Escape typed in a column drawer (the boards column over a narrow view) is the
      // drawer's: it closes the drawer alone. This listener runs before the drawer's own
      // (capture on the window), so it must step aside.
      if (e.target instanceof Element && e.target.closest("[data-column-drawer]")) return;
      const el = document.activeElement as HTMLElement | null;
      e.preventDefault();
      if (el && box.current?.contains(el) && (el.tagName === "TEXTAREA" || el.tagName === "INPUT")) {
        el.blur();
        return;
      }
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [box, isActive, onClose]);
}

function saveLabel(entry: { saveError?: string; saving: boolean; dirty: boolean }): string {
  if (entry.saveError) return "Save failed";
  return entry.saving || entry.dirty ? "Saving…" : "Saved";
}

/** The editor of a text card: edits go into the board, one undo step for a run of edits. */
function TextCardEditor({ boardKey, card, onClose, isActive }: { boardKey: string; card: BoardNode; onClose: () => void; isActive: () => boolean }) {
  const { root, rel } = splitBoardKey(boardKey);
  const id = card.id;
  const [text, setText] = useState(card.text ?? "");
  const [mode, setMode] = useState<ViewerMode>("split");
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const remembered = useRef<unknown>(null);
  const entry = useBoardDocs((s) => s.docs[boardKey]);
  const syncOn = useSettings((s) => s.settings.markdownScrollSync) !== false;
  const sync = useMemo(() => (syncOn && mode === "split" ? new ScrollCoordinator() : null), [syncOn, mode]);
  const box = useRef<HTMLDivElement>(null);
  useEscape(box, isActive, onClose);

  const commit = useRef(() => {});
  commit.current = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const next = pending.current;
    if (next === null) return;
    pending.current = null;
    const store = useBoardDocs.getState();
    const past = store.docs[boardKey]?.past ?? [];
    // A new undo entry since the last checkpoint (another change of the board): checkpoint again.
    if (past[past.length - 1] !== remembered.current) {
      store.checkpoint(boardKey);
      const after = useBoardDocs.getState().docs[boardKey]?.past ?? [];
      remembered.current = after[after.length - 1];
    }
    store.apply(boardKey, (doc) => ({ ...doc, nodes: doc.nodes.map((n) => (n.id === id ? { ...n, text: next } : n)) }), { record: false });
  };

  useEffect(() => {
    const store = useBoardDocs.getState();
    store.checkpoint(boardKey);
    const past = useBoardDocs.getState().docs[boardKey]?.past ?? [];
    remembered.current = past[past.length - 1];
    return () => {
      commit.current();
      useBoardDocs.getState().discardCheckpointIfUnchanged(boardKey);
    };
  }, [boardKey]);

  // The card's text changed elsewhere (undo, another window): shown while nothing is pending.
  const cardText = card.text ?? "";
  useEffect(() => {
    if (pending.current === null) setText(cardText);
  }, [cardText]);

  const onChange = (next: string) => {
    setText(next);
    pending.current = next;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => commit.current(), TEXT_COMMIT_MS);
  };

  const drop = useMemo(() => ({ root, docRel: rel, flavor: "card" as const }), [root, rel]);
  const label = cardLabel({ ...card, text }) || "Text card";
  return (
    <div ref={box} role="region" aria-label="Focus mode" data-testid="card-focus" data-card="text" className="flex h-full min-h-0 flex-col">
      <Header board={boardName(rel)} title={label} onClose={onClose}>
        <span className="flex-1" />
        <ModeSwitch modes={["source", "split", "preview"]} mode={mode} onMode={setMode} />
        <span className="text-xs text-muted" data-testid="save-status">
          {entry ? saveLabel(entry) : ""}
        </span>
      </Header>
      <div className="min-h-0 flex-1">
        <SplitLayout
          mode={mode}
          source={<HighlightedEditor label="Markdown source" testId="text-editor" language="markdown" fontSize={14} autoFocus value={text} onChange={onChange} drop={drop} scrollSync={sync} />}
          preview={<MarkdownPreview content={text} root={root} base="" scrollSync={sync} />}
        />
      </div>
    </div>
  );
}

function LinkCardPanel({ boardKey, card, onClose, isActive }: { boardKey: string; card: BoardNode; onClose: () => void; isActive: () => boolean }) {
  const url = String(card.url ?? "");
  const [value, setValue] = useState(url);
  useEffect(() => setValue(url), [url]);
  const box = useRef<HTMLDivElement>(null);
  useEscape(box, isActive, onClose);
  let host = "";
  try {
    host = new URL(url).host;
  } catch {
    host = "";
  }
  const write = () => {
    const next = value.trim();
    if (next === "") {
      setValue(url);
      return;
    }
    if (next !== url) useBoardDocs.getState().apply(boardKey, (doc) => ({ ...doc, nodes: doc.nodes.map((n) => (n.id === card.id ? { ...n, url: next } : n)) }));
  };
  return (
    <div ref={box} role="region" aria-label="Focus mode" data-testid="card-focus" data-card="link" className="flex h-full min-h-0 flex-col">
      <Header board={boardName(splitBoardKey(boardKey).rel)} title={host || "Link"} onClose={onClose} />
      <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-sm">
        <div className="text-lg font-semibold">{host || "Link"}</div>
        <div className="text-muted">Websites usually block embedding; open it in your browser.</div>
        <label className="flex w-full max-w-xl items-center gap-2">
          <span>URL</span>
          <input
            className="flex-1 rounded border border-black/10 px-2 py-1"
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onBlur={write}
            onKeyDown={(e) => {
              if (e.key === "Enter") write();
            }}
          />
        </label>
        <button type="button" className="rounded border px-3 py-1" onClick={(e) => void clickLink(url, e.nativeEvent, "document", "board").catch((f: unknown) => toast(errorText(f), "error"))}>
          Open in browser
        </button>
      </div>
    </div>
  );
}

export interface CardFocusProps {
  boardKey: string;
  nodeId: string;
  onClose: () => void;
  isActive: () => boolean;
}

/** The focus of one card of a board; it closes by itself when the board or the card goes. */
export default function CardFocus({ boardKey, nodeId, onClose, isActive }: CardFocusProps) {
  const entry = useBoardDocs((s) => s.docs[boardKey]);
  const card = entry?.status === "ready" ? entry.data.nodes.find((n) => n.id === nodeId) : undefined;
  const gone = !entry || entry.status === "error" || (entry.status === "ready" && (!card || card.type === "group"));
  useEffect(() => {
    if (gone) onClose();
  }, [gone, onClose]);
  const { root, rel } = splitBoardKey(boardKey);
  if (gone) return null;
  if (entry.status !== "ready" || !card)
    return (
      <div role="region" aria-label="Focus mode" data-testid="card-focus" className="flex h-full min-h-0 flex-col">
        <Header board={boardName(rel)} title="Loading…" onClose={onClose} />
        <div className="flex flex-1 items-center justify-center">
          <Spinner />
        </div>
      </div>
    );
  if (card.type === "text") return <TextCardEditor boardKey={boardKey} card={card} onClose={onClose} isActive={isActive} />;
  if (card.type === "link") return <LinkCardPanel boardKey={boardKey} card={card} onClose={onClose} isActive={isActive} />;
  const r = resolveTypedPath(String(card.file ?? ""), { root, home: null });
  const ExternalReference = peek("externalReference");
  if (r.kind !== "project")
    return (
      <div role="region" aria-label="Focus mode" data-testid="card-focus" data-card="outside" className="flex h-full min-h-0 flex-col">
        <Header board={boardName(rel)} title={cardLabel(card)} onClose={onClose}>
          <span className="rounded bg-black/5 px-1.5 text-xs text-muted">Outside project</span>
        </Header>
        <div className="flex min-h-0 flex-1 items-center justify-center p-6 text-sm">
          <Suspense fallback={<Spinner />}>
            {ExternalReference ? <ExternalReference boardKey={boardKey} cardId={card.id} spelled={r.spelled} abs={r.abs} /> : <span className="text-muted">{r.spelled}</span>}
          </Suspense>
        </div>
      </div>
    );
  return <FileTargetView target={{ kind: "file", root, path: r.rel, canvas: boardKey }} viewerKey={`${boardKey}#${nodeId}`} onClose={onClose} isActive={isActive} board={{ name: boardName(rel) }} title={cardLabel(card)} />;
}
