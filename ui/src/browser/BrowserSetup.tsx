/**
 * The browser setup: the search engine, profiles suggested for keeping test, work and agent
 * sign-ins apart, and the default browser, one step at a time. Nothing changes until a step
 * is confirmed; finishing marks the setup as done.
 */
import { useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { create } from "zustand";
import { Button } from "../lib/primitives";
import { Dialog } from "../shell/notices/Dialog";
import { useSettings } from "../shell/stores/settings";
import { errorText, toast } from "../shell/stores/ui";
import { browserApi, type DefaultStatus } from "./api";
import { SearchEngineChooser } from "./SearchEngineChooser";
import { choiceComplete, choicePatch, confirmLabel, engineChoice, type EngineChoice } from "./searchEngines";
import { useBrowser } from "./store";

type Step = "engine" | "profiles" | "default";
const ALL_STEPS: readonly Step[] = ["engine", "profiles", "default"];

/** Profiles offered for the usual ways of working; those whose name exists are left out. */
export const SUGGESTED_PROFILES: readonly { name: string; why: string }[] = [
  { name: "Work", why: "your company's accounts" },
  { name: "Testing", why: "test users of the app you build" },
  { name: "Agents", why: "accounts coding agents sign in with" },
];

export function suggestionsFor(existing: readonly { name: string }[]): { name: string; why: string }[] {
  const taken = new Set(existing.map((p) => p.name.trim().toLowerCase()));
  return SUGGESTED_PROFILES.filter((s) => !taken.has(s.name.toLowerCase()));
}


function browserPrefs(): Record<string, unknown> {
  const raw = (useSettings.getState().settings as { browser?: unknown }).browser;
  return raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
}

function EngineStep({ next }: { next: () => void }) {
  const [choice, setChoice] = useState<EngineChoice>(() => engineChoice(browserPrefs()));
  const confirm = () => {
    useSettings.getState().update(choicePatch(browserPrefs(), choice) as never);
    next();
  };
  return (
    <StepFrame
      step="engine"
      text="Words typed in the address bar search with it."
      skip={{ label: "Skip", run: next }}
      confirm={{ label: confirmLabel(choice), disabled: !choiceComplete(choice), run: confirm }}
    >
      <SearchEngineChooser value={choice} onChange={setChoice} />
    </StepFrame>
  );
}

function ProfilesStep({ next }: { next: () => void }) {
  const profiles = useBrowser((s) => s.profiles);
  const offered = suggestionsFor(profiles);
  const [picked, setPicked] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    setBusy(true);
    for (const name of picked) {
      try {
        await browserApi().profileAdd(name, null);
      } catch (f) {
        toast(errorText(f), "error");
        break;
      }
    }
    await useBrowser.getState().refreshProfiles().catch(() => undefined);
    setBusy(false);
    next();
  };
  return (
    <StepFrame
      step="profiles"
      text="Each profile keeps its own signed-in accounts, cookies and storage, so test, work and agent sign-ins stay apart."
      skip={{ label: "Skip", run: next }}
      confirm={{ label: picked.length === 1 ? "Create 1 profile" : `Create ${picked.length} profiles`, disabled: picked.length === 0 || busy, run: () => void create() }}
    >
      <div className="mb-2 text-[13px]">Now: {profiles.map((p) => p.name).join(", ") || "none"}</div>
      {offered.length === 0 ? (
        <div className="text-[13px] text-muted">You already have these profiles.</div>
      ) : (
        offered.map((s) => (
          <label key={s.name} className="flex items-center gap-2 py-1 text-[13px]">
            <input type="checkbox" checked={picked.includes(s.name)} onChange={(e) => setPicked((now) => (e.currentTarget.checked ? [...now, s.name] : now.filter((n) => n !== s.name)))} />
            <span className="font-medium">{s.name}</span>
            <span className="text-muted">— {s.why}</span>
          </label>
        ))
      )}
    </StepFrame>
  );
}

function DefaultStep({ done }: { done: () => void }) {
  const [status, setStatus] = useState<DefaultStatus | null>(null);
  useEffect(() => {
    browserApi().defaultStatus().then(setStatus, () => undefined);
  }, []);
  const make = () =>
    browserApi().defaultSet().then(
      () => done(),
      (f: unknown) => toast(errorText(f), "error"),
    );
  return (
    <StepFrame
      step="default"
      text={status ? (status.supported ? (status.isDefault ? "kivo opens links from other apps." : "Links from other apps can open in kivo.") : (status.reason ?? "")) : "…"}
      skip={{ label: "Finish", run: done }}
      confirm={{ label: "Make kivo the default browser", disabled: !status?.supported || status.isDefault, run: () => void make() }}
    />
  );
}

const TITLES: Record<Step, string> = { engine: "Search engine", profiles: "Profiles", default: "Default browser" };

interface StepButton {
  label: string;
  run: () => void;
  disabled?: boolean;
}

/** A step: where it stands, its title and text, its content, and the buttons that pass it or confirm it. */
function StepFrame({ step, text, children, skip, confirm }: { step: Step; text: string; children?: React.ReactNode; skip: StepButton; confirm: StepButton }) {
  const steps = useSetup((s) => s.steps);
  return (
    <div data-setup-step={step}>
      <div className="mb-1 text-xs text-muted">
        Step {steps.indexOf(step) + 1} of {steps.length}
      </div>
      <h3 className="text-[14px] font-semibold">{TITLES[step]}</h3>
      <p className="mb-3 mt-1 text-[13px] text-muted">{text}</p>
      {children}
      <div data-setup-actions="" className="mt-4 flex justify-end gap-2">
        <Button onClick={skip.run}>{skip.label}</Button>
        <Button variant="primary" disabled={confirm.disabled} onClick={confirm.run}>
          {confirm.label}
        </Button>
      </div>
    </div>
  );
}

const useSetup = create<{ open: boolean; steps: readonly Step[]; at: number; closed: (() => void) | null }>()(() => ({ open: false, steps: ALL_STEPS, at: 0, closed: null }));

function close(finished: boolean): void {
  const { closed } = useSetup.getState();
  if (finished) useSettings.getState().update({ browser: { ...browserPrefs(), setup: "done" } } as never);
  useSetup.setState({ open: false, closed: null });
  closed?.();
}

function SetupDialog() {
  const { open, steps, at } = useSetup();
  if (!open) return null;
  const next = () => (at + 1 < steps.length ? useSetup.setState({ at: at + 1 }) : close(true));
  const step = steps[at]!;
  return (
    <Dialog open onClose={() => close(false)} title="Set up the browser" width={520}>
      {step === "engine" && <EngineStep key="engine" next={next} />}
      {step === "profiles" && <ProfilesStep key="profiles" next={next} />}
      {step === "default" && <DefaultStep key="default" done={() => close(true)} />}
    </Dialog>
  );
}

let root: Root | null = null;

/** Opens the browser setup with all its steps; answers when it closes. */
export function openBrowserSetup(): Promise<void> {
  if (!root) {
    const el = document.createElement("div");
    el.dataset.browserSetup = "";
    document.body.appendChild(el);
    root = createRoot(el);
    root.render(<SetupDialog />);
  }
  void useBrowser.getState().init().catch(() => undefined);
  return new Promise((resolve) => {
    useSetup.getState().closed?.();
    useSetup.setState({ open: true, steps: ALL_STEPS, at: 0, closed: resolve });
  });
}
