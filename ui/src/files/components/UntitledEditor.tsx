/** An untitled text in a files view: edited in place, kept by the window until it is saved. */
import HighlightedEditor from "./HighlightedEditor";
import { setUntitledText, useUntitled } from "../../shell/untitled";

export default function UntitledEditor({ id, onClose }: { id: string; onClose: () => void }) {
  const buffer = useUntitled((s) => s.buffers[id]);
  if (!buffer) return null;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="untitled-editor">
      <header className="flex h-10 shrink-0 items-center gap-2 border-b border-black/10 px-3 text-sm">
        <span className="font-semibold">{buffer.name}</span>
        <span className="text-xs text-muted">not saved yet</span>
        <span className="flex-1" />
        <button type="button" aria-label="Close" title="Close (Esc)" className="rounded px-2 hover:bg-black/5" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className="min-h-0 flex-1">
        <HighlightedEditor label={`${buffer.name} source`} language={buffer.lang ?? "text"} value={buffer.text} onChange={(t) => setUntitledText(id, t)} autoFocus />
      </div>
    </div>
  );
}
