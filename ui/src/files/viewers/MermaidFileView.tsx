/** A Mermaid diagram file drawn as a diagram. */
import { useDeferredValue, useEffect, useState } from "react";
import { Spinner } from "../../lib/primitives";
import { diagramError, renderMermaid } from "../render/mermaid";
import { useSvgUrl } from "./SvgPreview";

export function MermaidDiagram({ text }: { text: string }) {
  const [state, setState] = useState<{ text: string; svg?: string; error?: string } | null>(null);
  useEffect(() => {
    let live = true;
    renderMermaid(text).then(
      (svg) => live && setState({ text, svg }),
      (e) => live && setState({ text, error: diagramError(e) }),
    );
    return () => {
      live = false;
    };
  }, [text]);
  const url = useSvgUrl(state?.svg ?? "");
  if (!state) return <div className="flex h-full items-center justify-center"><Spinner /></div>;
  if (state.error !== undefined)
    return (
      <div data-testid="diagram-error" className="text-sm">
        <div className="text-red-600">Diagram error: {state.error}</div>
        <pre className="mt-2 whitespace-pre-wrap font-mono text-xs text-muted">{state.text}</pre>
      </div>
    );
  // Drawn at the diagram's own size (its view box), shrunk only to fit the pane.
  const box = /viewBox="[-\d.]+[ ,]+[-\d.]+[ ,]+([\d.]+)[ ,]+([\d.]+)"/.exec(state.svg ?? "");
  return url ? (
    <img data-testid="mermaid-diagram" src={url} alt="Diagram" className="mx-auto block h-auto max-w-full" width={box ? Math.ceil(Number(box[1])) : undefined} draggable={false} />
  ) : null;
}

export default function MermaidFileView({ text }: { text: string }) {
  const deferred = useDeferredValue(text);
  if (deferred.trim() === "") return <div className="flex h-full items-center justify-center text-xs text-faint">Empty diagram</div>;
  return (
    <div className="h-full overflow-auto p-6" data-testid="mermaid-view">
      <MermaidDiagram text={deferred} />
    </div>
  );
}
