// The Write / Preview switch above a Markdown text the user edits.
export type EditorMode = "write" | "preview";

export function EditorModeTabs({ mode, onMode, className = "" }: { mode: EditorMode; onMode: (m: EditorMode) => void; className?: string }) {
  return (
    <div role="tablist" aria-label="Editor mode" className={`flex gap-1 ${className}`.trim()}>
      {(["write", "preview"] as const).map((m) => (
        <button key={m} type="button" role="tab" aria-selected={mode === m} onClick={() => onMode(m)}
          className={`px-2 py-0.5 ${mode === m ? "border-b-2 border-accent text-fg" : "text-muted"}`}>
          {m === "write" ? "Write" : "Preview"}
        </button>
      ))}
    </div>
  );
}
