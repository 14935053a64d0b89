/** The "Source" modal's view: the page's source as the server sent it, read-only. */
import { lazy, Suspense, useEffect, useMemo, useState } from "react";
import { loadCodeView, tierOf } from "../files";
import { Button } from "../lib/primitives";
import { copyWithToast } from "../shell/clipboard";
import { browserApi, type PageSource } from "./api";
import { BrowserIcon } from "./icons";
import { sourceLanguage } from "./pagetools";

const LABELS: Record<string, string> = {
  network: "as the server sent it",
  document: "the document",
  dom: "the live page (it could not be read again)",
};

export { sourceLanguage };

// The read-only code view of the files area, with its lighter forms for big and huge texts.
const CodeView = lazy(loadCodeView);

function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

export function SourceView({ tab, onSave }: { tab: string; onSave: () => void }) {
  const [answer, setAnswer] = useState<PageSource | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setAnswer(null);
    setError(null);
    browserApi()
      .source(tab)
      .then(
        (a) => live && setAnswer(a),
        (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
      );
    return () => {
      live = false;
    };
  }, [tab]);
  const tier = useMemo(() => (answer ? tierOf(new TextEncoder().encode(answer.text).length, lineCount(answer.text)) : "normal"), [answer]);
  let line = "Reading…";
  if (error) line = "";
  else if (answer)
    line = `${answer.url} · ${LABELS[answer.from] ?? answer.from}` + (answer.truncated ? ` · first ${answer.text.length.toLocaleString()} characters` : "");
  return (
    <div data-browser-source={tab} className="flex h-[70vh] flex-col">
      <div className="flex h-8 shrink-0 items-center gap-2 border-b border-line px-2">
        <span title={answer?.url} className="min-w-0 flex-1 truncate font-mono text-[12px] text-muted">
          {line}
        </span>
        <Button size="sm" disabled={!answer} onClick={() => answer && void copyWithToast(answer.text, "Source copied")}>
          <BrowserIcon name="copy" size={13} /> Copy
        </Button>
        <Button size="sm" onClick={onSave}>
          <BrowserIcon name="download" size={13} /> Save…
        </Button>
      </div>
      <div className="min-h-0 flex-1 select-text overflow-auto">
        {error && <p className="p-3 text-[13px] text-danger">Couldn't read the source: {error}</p>}
        {answer && (
          <Suspense fallback={null}>
            <CodeView text={answer.text} language={sourceLanguage(answer.contentType)} tier={tier} />
          </Suspense>
        )}
      </div>
    </div>
  );
}
