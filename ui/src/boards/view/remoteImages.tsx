// Images from the network in board cards. A board may come from anyone's
// repository, and an image address is a request its author sees: cards load
// none until the user allows them for that board or for its whole project.
// The choice is kept in this installation only, never in the project, so that
// a repository cannot allow itself.

import { create } from "zustand";

const STORAGE_KEY = "kivo.remoteImages";

interface Allowed {
  boards: string[];
  projects: string[];
}

function load(): Allowed {
  try {
    const raw = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? "null") as Partial<Allowed> | null;
    const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
    return { boards: strings(raw?.boards), projects: strings(raw?.projects) };
  } catch {
    return { boards: [], projects: [] };
  }
}

export const useRemoteImages = create<Allowed>()(() => (typeof localStorage === "undefined" ? { boards: [], projects: [] } : load()));

export function allowRemoteImages(kind: "board" | "project", id: string): void {
  const s = useRemoteImages.getState();
  const next = kind === "board" ? { ...s, boards: [...new Set([...s.boards, id])] } : { ...s, projects: [...new Set([...s.projects, id])] };
  useRemoteImages.setState(next);
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ boards: next.boards, projects: next.projects }));
  } catch {
    /* kept for this page's life */
  }
}

/** Whether cards of this board (in this project) may load images from the network. */
export function useRemoteAllowed(root: string, boardKey: string | null): boolean {
  return useRemoteImages((s) => s.projects.includes(root) || (boardKey !== null && s.boards.includes(boardKey)));
}

/** An address with a scheme other than data:, or starting "//": what the sanitiser refuses without leave. */
const NETWORK = String.raw`(?:(?!data:)[a-z][a-z0-9+.-]*:|//)`;
const MARKDOWN_IMAGE = new RegExp(String.raw`!\[[^\]]*\]\(\s*<?\s*` + NETWORK, "i");
const HTML_IMAGE = new RegExp(String.raw`<(?:img|source|image|video)\b[^>]*\s(?:src|srcset|poster|href|xlink:href)\s*=\s*["']?\s*` + NETWORK, "i");
const REFERENCE = new RegExp(String.raw`^ {0,3}\[[^\]]+\]:\s*<?\s*` + NETWORK, "im");
/** Only the start of a very long note is looked at for the offer. */
const SCAN_CHARS = 200_000;

/** Whether a Markdown text asks for images from the network (the sanitiser is what refuses them; this only decides whether to offer loading them). */
export function hasRemoteImages(markdown: string): boolean {
  const text = markdown.length > SCAN_CHARS ? markdown.slice(0, SCAN_CHARS) : markdown;
  if (MARKDOWN_IMAGE.test(text) || HTML_IMAGE.test(text)) return true;
  return /!\[[^\]]*\]\s*\[/.test(text) && REFERENCE.test(text);
}

/** The offer under a card whose images from the network were held back. */
export function RemoteImagesBar({ root, boardKey }: { root: string; boardKey: string | null }) {
  const btn = "rounded px-1.5 py-0.5";
  const border = { border: "1px solid rgb(var(--line))" };
  return (
    <div data-no-drag="" data-testid="remote-images" className="flex shrink-0 flex-wrap items-center gap-1 px-2 py-1 text-[11px]" style={{ borderTop: "1px solid rgb(var(--line))", color: "rgb(var(--muted))" }}>
      <span className="mr-auto">Images from the web are not loaded</span>
      {boardKey && (
        <button type="button" className={btn} style={border} onClick={() => allowRemoteImages("board", boardKey)}>
          Load on this board
        </button>
      )}
      <button type="button" className={btn} style={border} onClick={() => allowRemoteImages("project", root)}>
        Load in this project
      </button>
    </div>
  );
}
