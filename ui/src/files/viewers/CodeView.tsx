/** The read-only text view: line numbers beside the text; long files draw only their visible rows. */
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Tier } from "../registry";

const ROW = 20;
const PAD = 12;
const OVERSCAN = 20;

export interface CodeViewProps {
  text: string;
  language: string;
  tier: Tier;
  notice?: ReactNode;
  initialRect?: { width: number; height: number };
}

function displayLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 1 && lines.at(-1) === "") lines.pop();
  return lines;
}

export default function CodeView({ text, language, tier, notice, initialRect }: CodeViewProps) {
  return (
    <div data-link-text data-testid="code-view" data-language={language} data-tier={tier} className="flex h-full min-h-0 flex-col">
      {notice ? <div className="border-b border-black/10 bg-amber-50 px-3 py-1 text-xs">{notice}</div> : null}
      {tier === "normal" ? <WholeText text={text} /> : <VirtualText text={text} initialHeight={initialRect?.height ?? 600} />}
    </div>
  );
}

function WholeText({ text }: { text: string }) {
  const count = useMemo(() => {
    let n = 1;
    for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) n++;
    if (text.endsWith("\n") && n > 1) n--;
    return n;
  }, [text]);
  const numbers = useMemo(() => Array.from({ length: count }, (_, i) => i + 1).join("\n"), [count]);
  return (
    <div className="flex min-h-0 flex-1 overflow-auto font-mono text-[13px] leading-5" style={{ padding: PAD }}>
      <pre aria-hidden="true" className="m-0 select-none pr-4 text-right text-black/40 tabular-nums">
        {numbers}
      </pre>
      <pre className="m-0 flex-1 whitespace-pre" data-testid="code-text">
        {text}
      </pre>
    </div>
  );
}

function VirtualText({ text, initialHeight }: { text: string; initialHeight: number }) {
  const lines = useMemo(() => displayLines(text), [text]);
  const ref = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const [height, setHeight] = useState(initialHeight);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight || initialHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [initialHeight]);
  const first = Math.max(0, Math.floor((scroll - PAD) / ROW) - OVERSCAN);
  const last = Math.min(lines.length - 1, Math.ceil((scroll + height) / ROW) + OVERSCAN);
  const gutter = String(lines.length).length + 1;
  const rows: ReactNode[] = [];
  for (let i = first; i <= last; i++)
    rows.push(
      <div key={i} data-line={i + 1} className="absolute left-0 right-0 flex whitespace-pre" style={{ top: PAD + i * ROW, height: ROW }}>
        <span aria-hidden="true" className="select-none pr-2 text-right text-black/40 tabular-nums" style={{ width: `${gutter}ch`, paddingLeft: PAD }}>
          {i + 1}
        </span>
        <span>{lines[i]}</span>
      </div>,
    );
  return (
    <div ref={ref} className="relative min-h-0 flex-1 overflow-auto font-mono text-[13px] leading-5" onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
      <div style={{ height: lines.length * ROW + 2 * PAD, position: "relative" }}>{rows}</div>
    </div>
  );
}
