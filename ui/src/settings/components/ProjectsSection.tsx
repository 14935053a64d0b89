/** The "Projects" section: this window's open projects and the recent folders. */
import { Button, Kbd } from "../../lib/primitives";
import { backend } from "../../native";
import { openFolderDialog, openProjectInNewWindow } from "../../shell/commands/registry";
import { useProjects } from "../../shell/stores/projects";
import { useSettings } from "../../shell/stores/settings";
import { errorText, toast } from "../../shell/stores/ui";

/** Projects past this many have no number key. */
const KEYED_PROJECTS = 9;

export function ProjectsSection() {
  const order = useProjects((s) => s.order);
  const items = useProjects((s) => s.items);
  const recent = useSettings((s) => s.settings.recentProjects);
  const open = new Set(order);
  const others = recent.filter((p) => !open.has(p));
  return (
    <div data-settings-section-body="projects">
      <div className="flex items-center justify-between gap-4 pb-2">
        <h3 className="text-[13px] font-semibold text-fg">Open in this window</h3>
        <Button onClick={() => void openFolderDialog()}>Open folder…</Button>
      </div>
      {order.length === 0 ? (
        <p className="pb-3 text-xs text-muted">None</p>
      ) : (
        <ul className="flex flex-col pb-3">
          {order.map((root, i) => {
            const item = items[root];
            return (
              <li key={root} data-project-row={root} className="flex items-center gap-3 border-b border-line py-2">
                <span title="Project color (same as its pill in the top bar)" className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: item?.color }} />
                <div className="min-w-0 flex-1">
                  <div className="truncate text-[13px] text-fg">{item?.name ?? root}</div>
                  <div className="truncate text-xs text-muted">{root}</div>
                </div>
                {i < KEYED_PROJECTS && <Kbd>{`Ctrl+${i + 1}`}</Kbd>}
                <Button size="sm" onClick={() => void backend.pathOpen(root, true).catch((e: unknown) => toast(`Couldn't reveal ${root}: ${errorText(e)}`, "error"))}>
                  Reveal
                </Button>
                <Button size="sm" onClick={() => void openProjectInNewWindow(root)}>
                  New window
                </Button>
                <Button size="sm" onClick={() => void useProjects.getState().removeProject(root)}>
                  Close
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      <h3 className="pb-2 text-[13px] font-semibold text-fg">Recent</h3>
      {others.length === 0 ? (
        <p className="pb-3 text-xs text-muted">No recent folders — folders you close appear here for one-click reopening.</p>
      ) : (
        <ul className="flex flex-col pb-3">
          {others.map((path) => (
            <li key={path} data-recent-row={path} className="flex items-center gap-3 border-b border-line py-2">
              <div className="min-w-0 flex-1 truncate text-xs text-muted">{path}</div>
              <Button size="sm" onClick={() => void useProjects.getState().addProject(path)}>
                Open
              </Button>
              <button
                type="button"
                aria-label={`Remove ${path} from recent`}
                title={`Remove ${path} from recent`}
                onClick={() => useSettings.getState().removeRecent(path)}
                className="flex h-6 w-6 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg"
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="pt-2 text-xs text-muted">
        Projects open in parallel: switching pills keeps every board, terminal and git view running. Settings are stored by the app, never in your repo.
      </p>
    </div>
  );
}
