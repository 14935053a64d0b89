/** What a model or drawing view shows when it refuses a file: the reason, and the way out. */
import { backend } from "../../native";

export default function ViewFallback({ root, path, reason }: { root: string; path: string; reason: string }) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return (
    <div data-testid="view-fallback" className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center text-sm">
      <div role="status" className="text-amber-700">⚠ {reason}</div>
      <div className="font-semibold" title={path}>{name}</div>
      <div className="text-muted">Preview: Not available on this OS yet. Open it in its default app.</div>
      <button type="button" className="rounded border px-2 py-1" onClick={() => void backend.openInEditor(root, path, "system").catch(() => {})}>
        Open in default app
      </button>
    </div>
  );
}
