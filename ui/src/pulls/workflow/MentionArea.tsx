/**
 * A text area that completes "@" mentions of people and "#" references to issues and pull
 * requests of the pull request's repository. People come first from those taking part in
 * the pull request, then from the code host's people search; a newer query drops the older
 * search.
 */
import { useEffect, useRef, useState, type KeyboardEvent, type TextareaHTMLAttributes } from "react";
import { pullsClient } from "../client";

interface IssueRef {
  number: number;
  title: string;
  state: string;
  isPr: boolean;
}

type Item = { kind: "person"; login: string } | { kind: "issue"; ref: IssueRef };

const TRIGGER = /(^|[\s(])([@#])([\w.-]{0,39})$/;
const MAX = 8;

/** The "@" or "#" query that ends at the caret, with where it starts. */
export function mentionAt(text: string, caret: number): { sigil: "@" | "#"; query: string; start: number } | null {
  const m = TRIGGER.exec(text.slice(0, caret));
  if (!m) return null;
  return { sigil: m[2] as "@" | "#", query: m[3]!, start: caret - m[3]!.length - 1 };
}

export function MentionArea({ prKey, participants, value, onValue, ...rest }: {
  prKey: string | null;
  participants: string[];
  value: string;
  onValue: (v: string) => void;
} & Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "value" | "onChange">) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const [at, setAt] = useState<ReturnType<typeof mentionAt>>(null);
  const [items, setItems] = useState<Item[]>([]);
  const [sel, setSel] = useState(0);
  const seq = useRef(0);

  const look = () => {
    const t = ref.current;
    setAt(prKey && t ? mentionAt(t.value, t.selectionStart) : null);
  };

  useEffect(() => {
    const n = ++seq.current;
    setSel(0);
    if (!at || !prKey) return setItems([]);
    const q = at.query.toLowerCase();
    let shown: Item[] = [];
    if (at.sigil === "@") {
      shown = participants.filter((l) => l.toLowerCase().startsWith(q)).slice(0, MAX).map((login) => ({ kind: "person", login }));
      setItems(shown);
    }
    const t = window.setTimeout(() => {
      if (at.sigil === "@")
        pullsClient.peopleSearch<{ login: string }[]>(prKey, "reviewers", at.query).then((found) => {
          if (n !== seq.current) return;
          const have = new Set(shown.map((i) => (i.kind === "person" ? i.login.toLowerCase() : "")));
          const more = found.filter((p) => !have.has(p.login.toLowerCase())).map((p): Item => ({ kind: "person", login: p.login }));
          setItems([...shown, ...more].slice(0, MAX));
        }, () => {});
      else
        pullsClient.issueSearch<IssueRef[]>(prKey, at.query).then(
          (refs) => n === seq.current && setItems(refs.slice(0, MAX).map((ref) => ({ kind: "issue", ref }))),
          () => n === seq.current && setItems([]),
        );
    }, 200);
    return () => window.clearTimeout(t);
  }, [at?.sigil, at?.query, at?.start, prKey, participants]); // eslint-disable-line react-hooks/exhaustive-deps

  const insert = (item: Item) => {
    const t = ref.current;
    if (!t || !at) return;
    const word = item.kind === "person" ? `@${item.login} ` : `#${item.ref.number} `;
    const caret = t.selectionStart;
    const next = value.slice(0, at.start) + word + value.slice(caret);
    onValue(next);
    setAt(null);
    const pos = at.start + word.length;
    requestAnimationFrame(() => {
      t.focus();
      t.setSelectionRange(pos, pos);
    });
  };

  const open = at !== null && items.length > 0;
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (open) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        e.stopPropagation();
        setSel((s) => (s + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length);
        return;
      }
      if ((e.key === "Enter" && !e.ctrlKey && !e.metaKey) || e.key === "Tab") {
        e.preventDefault();
        e.stopPropagation();
        insert(items[sel]!);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        setAt(null);
        return;
      }
    }
    rest.onKeyDown?.(e);
  };

  return (
    <div className="relative">
      <textarea ref={ref} {...rest} value={value}
        onChange={(e) => {
          onValue(e.target.value);
          requestAnimationFrame(look);
        }}
        onClick={look}
        onKeyUp={(e) => ["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key) && look()}
        onKeyDown={onKeyDown}
        onBlur={() => window.setTimeout(() => setAt(null), 150)} />
      {open && (
        <ul role="listbox" aria-label={at.sigil === "@" ? "People" : "Issues and pull requests"} data-mention-list
          className="absolute left-2 z-10 mt-1 max-h-48 w-72 overflow-auto rounded border border-line-strong bg-surface shadow">
          {items.map((item, i) => (
            <li key={item.kind === "person" ? item.login : item.ref.number} role="option" aria-selected={i === sel}
              className={`cursor-pointer px-2 py-0.5 ${i === sel ? "bg-accent/20" : ""}`}
              onMouseDown={(e) => {
                e.preventDefault();
                insert(item);
              }}>
              {item.kind === "person" ? `@${item.login}` : (
                <>
                  <span className={item.ref.isPr ? "text-muted" : item.ref.state === "open" ? "text-success" : "text-muted"}>{item.ref.isPr ? "⇄" : "◉"}</span>
                  {` #${item.ref.number} ${item.ref.title}`}
                </>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
