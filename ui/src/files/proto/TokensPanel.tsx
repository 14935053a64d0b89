/** The "Design tokens" panel: a prototype's CSS custom properties, edited live and written back. */
import { useEffect, useMemo, useState } from "react";
import { backend } from "../../native";
import { fileTextCache, readTextCached } from "../../shell/stores/fileText";
import { toast } from "../../shell/stores/ui";
import { listTokens, pageTokens, parseTokens, rewriteToken, type Token } from "./tokens";

export interface TokensPanelProps {
  root: string;
  path: string;
  page: string;
  deps: string[];
  theme: "light" | "dark";
  /** Sends a value to the page now (null withdraws it). */
  live: (name: string, value: string | null) => void;
  /** The editor's text as it is now: `page` is the text the preview settled on, which typing may have passed. */
  draftNow?: () => string;
  setDraft?: (text: string) => void;
  onClose: () => void;
}

const hex6 = (v: string): string | null => {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(v.trim());
  if (!m) return null;
  const h = m[1]!;
  return h.length === 3 ? "#" + [...h].map((c) => c + c).join("") : "#" + h;
};

function TokenRow({ token, onLive, onCommit }: { token: Token; onLive: (v: string) => void; onCommit: (v: string) => Promise<boolean> }) {
  const [value, setValue] = useState(token.value);
  useEffect(() => setValue(token.value), [token.value]);
  const commit = async () => {
    if (value.trim() === token.value) return;
    if (!(await onCommit(value))) setValue(token.value);
  };
  const picker = token.kind === "color" ? hex6(value) : null;
  return (
    <div className="flex items-center gap-1 py-0.5" data-token={token.name}>
      {token.kind === "color" ? (
        picker ? (
          <input type="color" aria-label={`${token.name} colour`} value={picker} className="h-4 w-4 shrink-0 border-0 p-0" onChange={(e) => {
            setValue(e.target.value);
            onLive(e.target.value);
          }} onBlur={() => void commit()} />
        ) : (
          <span className="inline-block h-4 w-4 shrink-0 rounded-sm border border-black/20" style={{ background: value }} />
        )
      ) : null}
      <span className="w-28 shrink-0 truncate font-mono" title={token.name}>{token.name}</span>
      <input
        aria-label={token.name}
        value={value}
        className="min-w-0 flex-1 rounded border border-black/10 px-1 font-mono"
        onChange={(e) => {
          setValue(e.target.value);
          onLive(e.target.value);
        }}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === "Enter") void commit();
          else if (e.key === "Escape") {
            e.stopPropagation();
            setValue(token.value);
            onLive(token.value);
          }
        }}
      />
    </div>
  );
}

export default function TokensPanel({ root, path, page, deps, theme, live, draftNow, setDraft, onClose }: TokensPanelProps) {
  const sheets = useMemo(() => deps.filter((d) => d.toLowerCase().endsWith(".css")), [deps]);
  const [shared, setShared] = useState<Record<string, string>>({});
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let alive = true;
    void Promise.all(sheets.map((s) => readTextCached(root, s).then((t) => [s, t] as const, () => null))).then((got) => {
      if (alive) setShared(Object.fromEntries(got.filter((g): g is readonly [string, string] => g !== null)));
    });
    return () => {
      alive = false;
    };
  }, [root, sheets, theme, tick]);
  const groups: { source: string; label: string; tokens: Token[]; all: Token[] }[] = [];
  const own = pageTokens(page, path);
  if (own.length) groups.push({ source: path, label: "This page", tokens: listTokens(own, theme), all: own });
  for (const s of sheets) {
    const text = shared[s];
    if (text === undefined) continue;
    const all = parseTokens(text, s);
    if (all.length) groups.push({ source: s, label: `${s} · shared`, tokens: listTokens(all, theme), all });
  }
  const names = groups.flatMap((g) => g.tokens.map((t) => t.name));
  useEffect(() => () => names.forEach((n) => live(n, null)), [names.join("\n")]); // eslint-disable-line react-hooks/exhaustive-deps

  const commit = async (group: (typeof groups)[number], token: Token, value: string): Promise<boolean> => {
    if (group.source === path) {
      // The change goes into the text as it is now, parsed again: rewriting the settled text
      // would drop what was typed since it settled.
      // Without an editor of the page there is nowhere to write: the value goes back.
      if (!setDraft) {
        live(token.name, token.value);
        return false;
      }
      const now = draftNow?.() ?? page;
      setDraft(rewriteToken(now, now === page ? group.all : pageTokens(now, path), token.name, token.scope, value));
      return true;
    }
    try {
      const text = await backend.readText(root, group.source);
      const next = rewriteToken(text, parseTokens(text, group.source), token.name, token.scope, value);
      await backend.writeText(root, group.source, next);
      fileTextCache.set(root, group.source, next);
      setTick((n) => n + 1);
      return true;
    } catch (e) {
      toast(`Couldn't save ${group.source}: ${e instanceof Error ? e.message : String(e)}`, "error");
      live(token.name, token.value);
      return false;
    }
  };

  return (
    <aside aria-label="Design tokens" data-testid="proto-tokens" className="flex w-72 shrink-0 flex-col gap-2 overflow-auto border-l border-black/10 p-2 text-xs">
      <div className="flex items-center gap-1">
        <span className="flex-1 font-semibold">Tokens</span>
        <span className="rounded bg-black/10 px-1" title="Values of the previewed theme; edits go to that theme">
          {theme === "dark" ? "Dark" : "Light"}
        </span>
        <button type="button" aria-label="Close tokens" title="Close tokens" className="rounded px-1 hover:bg-black/5" onClick={onClose}>
          ✕
        </button>
      </div>
      {groups.length === 0 ? (
        <p className="text-muted">
          No tokens yet. Declare CSS variables on <code>:root</code> — best in a shared <code>tokens.css</code> linked by every prototype — and edit them here: all prototypes using them update.
        </p>
      ) : null}
      {groups.map((g) => (
        <section key={g.source}>
          <div className="mb-1 font-semibold text-muted">{g.label}</div>
          {g.tokens.map((t) => (
            <TokenRow key={`${t.name}:${t.scope}`} token={t} onLive={(v) => live(t.name, v)} onCommit={(v) => commit(g, t, v)} />
          ))}
        </section>
      ))}
    </aside>
  );
}
