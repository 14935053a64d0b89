import { appById } from "./registry";

/** The body of an app whose own screens are not part of this build yet. */
export default function AppPlaceholder({ viewId, app }: { viewId: string; app: string }) {
  const def = appById(app);
  return (
    <div data-app-placeholder={app} data-view={viewId} className="flex h-full items-center justify-center text-muted">
      {def?.title ?? app}
    </div>
  );
}
