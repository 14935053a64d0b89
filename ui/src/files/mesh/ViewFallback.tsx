/**
 * What a model or drawing view shows when it refuses a file: the reason on a
 * status line with a warning symbol, above the file's own still preview (which
 * says so itself where this system has none) and the ways out.
 */
import QuickLookView from "../viewers/QuickLookView";

export default function ViewFallback({ root, path, version = 0, reason }: { root: string; path: string; version?: number; reason: string }) {
  return (
    <div data-testid="view-fallback" className="flex h-full min-h-0 flex-col text-sm">
      <div role="status" className="flex shrink-0 items-center justify-center gap-1 px-4 pt-4 text-center text-amber-700">
        <span aria-hidden="true">⚠</span>
        <span data-testid="view-fallback-reason">{reason}</span>
      </div>
      <div className="min-h-0 flex-1">
        <QuickLookView root={root} path={path} version={version} />
      </div>
    </div>
  );
}
