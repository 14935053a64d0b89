/** The dialog that creates a workspace or renames and recolours one. */
import { useEffect, useRef, useState } from "react";
import { Dialog } from "../../shell/notices/Dialog";
import { Button, LetterDot } from "../../lib/primitives";
import { initialsOf, useWorkspaces, WORKSPACE_COLORS } from "../store";
import { createWorkspace, editWorkspace, nameProblem, nextWorkspaceDefaults } from "../actions";
import { colorName, textOn, useWorkspaceUi, type DialogRequest } from "../look";
import { browserProfiles, defaultChoiceLabel, NEW_PROFILE, type ProfileList } from "../profiles";
import { errorText, toast } from "../../shell/stores/ui";

const NAME_MAX = 80;

export function WorkspaceDialog({ request }: { request: DialogRequest }) {
  const close = useWorkspaceUi((s) => s.closeDialog);
  const start = (() => {
    if (request.kind === "edit") {
      const d = useWorkspaces.getState().defs[request.id];
      return { name: d?.name ?? "", color: d?.color ?? WORKSPACE_COLORS[0]! };
    }
    return nextWorkspaceDefaults();
  })();
  const [name, setName] = useState(start.name);
  const [color, setColor] = useState(start.color);
  const [tried, setTried] = useState(false);
  const busy = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const editing = request.kind === "edit" ? request.id : null;
  const problem = nameProblem(name, editing);
  const [profiles, setProfiles] = useState<ProfileList | null>(null);
  const [profile, setProfile] = useState("");

  useEffect(() => {
    if (request.kind !== "new") return;
    let live = true;
    browserProfiles()
      ?.list()
      .then((list) => live && setProfiles(list))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [request.kind]);

  useEffect(() => {
    nameRef.current?.focus();
    nameRef.current?.select();
  }, []);

  const submit = () => {
    setTried(true);
    if (busy.current || problem?.level === "error") return;
    busy.current = true;
    close();
    if (request.kind === "edit") {
      void editWorkspace(request.id, { name, ...(color !== start.color ? { color } : {}) });
      return;
    }
    const projects = request.projects ?? [];
    const show = request.show ?? true;
    void (async () => {
      let browserProfile: string | null = null;
      if (profile === NEW_PROFILE) {
        try {
          browserProfile = (await browserProfiles()!.create(name.trim() || "Workspace", color)).id;
        } catch (failure) {
          toast(`Couldn't create the browser profile: ${errorText(failure)}`, "error");
        }
      } else if (profile !== "" && profile !== profiles?.defaultProfile) browserProfile = profile;
      await createWorkspace({ name, color, projects, show, ...(browserProfile ? { browserProfile } : {}) });
    })();
  };
  // The dot shows the chosen profile as the browser shows it: its initial on its colour; a new
  // profile is the one about to be made from the workspace's name and colour.
  const chosen =
    profile === NEW_PROFILE ? { name: name.trim() || "Workspace", color } : profiles?.profiles.find((p) => p.id === (profile || profiles.defaultProfile));
  const chosenDot = { name: chosen?.name ?? "", color: chosen?.color ?? "transparent" };

  const colorKey = (e: React.KeyboardEvent, i: number) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (i + step + WORKSPACE_COLORS.length) % WORKSPACE_COLORS.length;
    setColor(WORKSPACE_COLORS[next]!);
    (e.currentTarget.parentElement?.children[next] as HTMLElement | undefined)?.focus();
  };

  return (
    <Dialog
      open
      onClose={close}
      title={request.kind === "edit" ? "Rename workspace" : "New workspace"}
      width={400}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" onClick={submit} data-workspace-dialog-submit="">
            {request.kind === "edit" ? "Save" : "Create"}
          </Button>
        </>
      }
    >
      <form
        data-workspace-dialog={request.kind}
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
        className="flex flex-col gap-3 text-[13px]"
      >
        {request.kind === "new" && (
          <p className="text-muted">
            {request.projects && request.projects.length > 0
              ? "A new workspace with this project. It stays in this one too."
              : "A new, empty workspace — open folders into it. Its terminals and layout are its own."}
          </p>
        )}
        <div className="flex items-center gap-3">
          <span data-workspace-preview="" className="flex items-center justify-center rounded-md font-semibold" style={{ width: 40, height: 40, background: color, color: textOn(color) }}>
            {name.trim() === "" ? "?" : initialsOf(name)}
          </span>
          <label className="flex flex-1 flex-col gap-1">
            <span>Name</span>
            <input
              ref={nameRef}
              value={name}
              maxLength={NAME_MAX}
              onChange={(e) => setName(e.target.value)}
              className="rounded-md border border-line-input bg-app px-2 py-1 outline-none"
            />
          </label>
        </div>
        {problem?.level === "warning" && <p className="text-warning">{problem.text}</p>}
        {problem?.level === "error" && tried && (
          <p role="alert" className="text-danger">
            {problem.text}
          </p>
        )}
        <div>
          <span id="workspace-color-label">Color</span>
          <div role="radiogroup" aria-labelledby="workspace-color-label" className="mt-1 flex gap-2">
            {WORKSPACE_COLORS.map((c, i) => (
              <button
                key={c}
                type="button"
                role="radio"
                aria-checked={c === color}
                aria-label={colorName(c)}
                tabIndex={c === color ? 0 : -1}
                onClick={() => setColor(c)}
                onKeyDown={(e) => colorKey(e, i)}
                className="flex items-center justify-center rounded-full text-[12px]"
                style={{ width: 24, height: 24, background: c, color: textOn(c) }}
              >
                {c === color ? "✓" : ""}
              </button>
            ))}
          </div>
        </div>
        {request.kind === "new" && profiles && (
          <div>
            <label className="flex flex-col gap-1">
              <span>Browser profile</span>
              <span className="flex items-center gap-2">
                <LetterDot name={chosenDot.name} color={chosenDot.color} />
                <select
                  data-workspace-profile=""
                  value={profile}
                  onChange={(e) => setProfile(e.target.value)}
                  className="flex-1 rounded-md border border-line-input bg-app px-2 py-1 outline-none"
                >
                  <option value="">{defaultChoiceLabel(profiles)}</option>
                  {profiles.profiles
                    .filter((p) => p.id !== profiles.defaultProfile)
                    .map((p) => (
                      <option key={p.id} value={p.id}>
                        {p.name}
                      </option>
                    ))}
                  <option value={NEW_PROFILE} disabled={profiles.room <= 0}>
                    New profile for this workspace
                  </option>
                </select>
              </span>
            </label>
            <p className="mt-1 text-[12px] text-muted">New tabs and links here open with this profile's cookies and sign-ins.</p>
          </div>
        )}
      </form>
    </Dialog>
  );
}

export default WorkspaceDialog;
