/** What an empty window shows: a way to open a folder and the folders opened lately. */
import { backend } from "../native";
import { Button } from "../lib/primitives";
import { useProjects } from "./projects";
import { useSettings } from "./settings";
import { useOpenDrop } from "./stage/drops";

export function Welcome() {
  const recent = useSettings((s) => s.settings.recentProjects);
  // A folder dropped anywhere on the welcome screen opens as a project.
  const drop = useOpenDrop();
  const openFolder = async () => {
    const path = await backend.pickFolder().catch(() => null);
    if (path) await useProjects.getState().addProject(path);
  };
  return (
    <div
      data-testid="welcome"
      {...drop.props}
      {...(drop.over ? { "data-drop-over": "" } : {})}
      className={`flex h-full items-center justify-center ${drop.over ? "bg-accent/10 outline-2 -outline-offset-8 outline-accent outline-dashed" : ""}`}
    >
      <div className="flex w-[420px] max-w-[calc(100vw-32px)] flex-col gap-5">
        <div>
          <div className="mb-2 text-[12px] font-semibold tracking-wide text-accent uppercase">kivo</div>
          <h1 className="m-0 text-[22px] leading-tight font-semibold">Think in boards, keep it in your repo</h1>
          <p className="mt-2 mb-0 text-muted">Open a project folder to start. Boards, notes and files stay plain files next to your code.</p>
        </div>
        <div>
          <Button variant="primary" onClick={() => void openFolder()}>
            Open folder…
          </Button>
        </div>
        {recent.length > 0 && (
          <div className="flex flex-col gap-1">
            <div className="text-[11px] font-semibold tracking-wide text-faint uppercase">Recent</div>
            {recent.slice(0, 6).map((path) => (
              <button
                key={path}
                type="button"
                data-copy={path}
                onClick={() => void useProjects.getState().addProject(path)}
                className="truncate rounded-md px-2 py-1 text-left text-fg hover:bg-hover"
                title={path}
              >
                {path.split("/").filter(Boolean).at(-1) ?? path}
                <span className="ml-2 text-faint">{path}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
