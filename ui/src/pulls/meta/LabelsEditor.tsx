/**
 * A pull request's labels and milestone: the line in its overview and the editor behind its
 * edit button. The choices come from the repository (kept five minutes per pull request and
 * read again whenever the editor opens); only what changed is sent, and the answer is the
 * pull request as the host reads it back.
 */
import { useEffect, useMemo, useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { useSheetFocus } from "../../lib/sheetFocus";
import { pullsClient } from "../client";
import { toast } from "../../shell/stores/ui";
import { parseForgeError } from "../model";

export interface LabelOption {
  name: string;
  color: string | null;
  description: string | null;
}
export interface MilestoneRef {
  id: string;
  title: string;
}
export interface LabelOptions {
  labels: LabelOption[];
  milestones: MilestoneRef[];
  current: MilestoneRef | null;
}

export interface LabelledDetail {
  key: string;
  number: number;
  project: string;
  labels?: { name: string; color?: string | null }[];
  capabilities?: { editLabels?: boolean };
  viewer?: { canUpdate?: boolean };
}

const KEEP_MS = 5 * 60_000;
const options = new Map<string, { at: number; value: LabelOptions }>();

/** The choices of a pull request, from the last five minutes unless `fresh`. */
export async function labelOptions(key: string, fresh: boolean): Promise<LabelOptions> {
  const kept = options.get(key);
  if (!fresh && kept && Date.now() - kept.at < KEEP_MS) return kept.value;
  const value = await pullsClient.labelsOptions<LabelOptions>(key);
  options.set(key, { at: Date.now(), value });
  return value;
}

/**
 * The labels a repository offers before any pull request of the branch exists. The options
 * are read through a key of the repository, which is all that the labels and milestones
 * depend on; the milestone that key's own pull request carries is not used.
 */
export function repositoryLabels(link: { host: string; project: string }): Promise<LabelOption[]> {
  return labelOptions(`${link.host}/${link.project}#1`, false).then((o) => o.labels);
}

/** A colour the host gave as six hexadecimal digits, else none. */
export function swatch(color: string | null | undefined): string | undefined {
  return color && /^[0-9a-fA-F]{6}$/.test(color) ? `#${color}` : undefined;
}

/** What `pr_labels_set` is sent: the labels only when they changed, the milestone only when it changed. */
export function labelsChange(before: string[], after: string[], milestoneBefore: string | null, milestoneAfter: string | null) {
  const same = before.length === after.length && [...before].sort().every((l, i) => l === [...after].sort()[i]);
  const moved = milestoneBefore !== milestoneAfter;
  return { labels: same ? null : after, setMilestone: moved, milestone: moved ? milestoneAfter : null, changed: !same || moved };
}

function Chip({ name, color }: { name: string; color?: string | null }) {
  const bg = swatch(color);
  return (
    <span data-pr-label={name} className="inline-flex items-center gap-1 rounded-full border border-border px-2 text-xs">
      {bg && <span className="h-2 w-2 rounded-full" style={{ background: bg }} aria-hidden />}
      {name}
    </span>
  );
}

export function LabelsLine<T extends LabelledDetail>({ detail, onDetail }: { detail: T; onDetail: (d: T) => void }) {
  const [editing, setEditing] = useState(false);
  const [milestone, setMilestone] = useState<MilestoneRef | null>(options.get(detail.key)?.value.current ?? null);
  const labels = detail.labels ?? [];
  const hasLabels = detail.capabilities?.editLabels === true;
  const canEdit = hasLabels && detail.viewer?.canUpdate !== false;
  // The pull request's record names no milestone: the one it carries comes with the label
  // choices, read once and kept five minutes like the editor's. Without them none is shown.
  useEffect(() => {
    if (!hasLabels) return;
    let gone = false;
    labelOptions(detail.key, false).then((o) => !gone && setMilestone(o.current), () => undefined);
    return () => { gone = true; };
  }, [detail.key, hasLabels]);
  return (
    <div data-pr-labels className="my-2 flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-1 text-xs">
        <span className="text-muted">Labels:</span>
        {labels.length === 0 ? <span className="text-muted">no labels</span> : labels.map((l) => <Chip key={l.name} name={l.name} color={l.color} />)}
        {milestone && <span data-pr-milestone className="ml-2 text-muted">Milestone: {milestone.title}</span>}
        {canEdit && !editing && (
          <Button size="sm" data-pr-labels-edit onClick={() => setEditing(true)}>
            Edit labels
          </Button>
        )}
      </div>
      {editing && (
        <LabelsEditor detail={detail} onClose={() => setEditing(false)}
          onSaved={(d, m) => {
            setEditing(false);
            setMilestone(m);
            onDetail(d);
          }} />
      )}
    </div>
  );
}

function LabelsEditor<T extends LabelledDetail>({ detail, onClose, onSaved }: {
  detail: T;
  onClose: () => void;
  onSaved: (d: T, milestone: MilestoneRef | null) => void;
}) {
  const [opts, setOpts] = useState<LabelOptions | null>(null);
  const [error, setError] = useState<string | null>(null);
  const before = useMemo(() => (detail.labels ?? []).map((l) => l.name), [detail.labels]);
  const [picked, setPicked] = useState<string[]>(before);
  const [milestone, setMilestone] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const sheet = useSheetFocus<HTMLDivElement>("[data-pr-detail], [data-pulls-app]", running ? undefined : onClose);
  const message = (e: unknown) => parseForgeError(e).message.replace(/^(not-supported|state-unknown):\s*/, "");

  useEffect(() => {
    labelOptions(detail.key, true).then(
      (o) => {
        setOpts(o);
        setMilestone(o.current?.id ?? null);
      },
      (e) => setError(message(e)),
    );
  }, [detail.key]);

  // The sheet took the keyboard on one of its buttons while the options loaded: once they
  // are there, the filter has it, as the first field of a sheet does.
  const loaded = opts != null;
  useEffect(() => {
    const box = sheet.ref.current;
    const now = document.activeElement;
    if (!loaded || !box || !(now instanceof HTMLButtonElement) || !box.contains(now)) return;
    box.querySelector<HTMLElement>("input")?.focus({ preventScroll: true });
  }, [loaded, sheet.ref]);

  const change = labelsChange(before, picked, opts?.current?.id ?? null, milestone);
  const apply = async () => {
    setRunning(true);
    setError(null);
    try {
      const { labels, setMilestone: set, milestone: m } = change;
      const d = await pullsClient.labelsSet<T>(detail.key, labels, set, m);
      const chosen = opts?.milestones.find((x) => x.id === milestone) ?? (milestone === null ? null : (opts?.current ?? null));
      const kept = options.get(detail.key);
      if (kept) kept.value = { ...kept.value, current: chosen };
      toast("Labels updated", "success");
      onSaved(d, chosen);
    } catch (e) {
      setError(message(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div ref={sheet.ref} onKeyDown={sheet.onKeyDown} data-labels-editor className="flex max-w-md flex-col gap-2 rounded border border-border p-2 text-xs">
      {/* Named like the merge and auto-merge sheets: the whole project path, so two repositories
          of the same name under different owners are told apart. */}
      <div className="font-semibold">{`Labels and milestone · ${detail.project} #${detail.number}`}</div>
      {!opts && !error && <Spinner />}
      {opts && (
        <>
          <LabelChoices options={opts.labels} picked={picked} onPicked={setPicked} />
          <label className="flex items-center gap-2">
            Milestone
            <select aria-label="Milestone" value={milestone ?? ""} onChange={(e) => setMilestone(e.target.value || null)}
              className="rounded border border-border bg-transparent px-1">
              <option value="">No milestone</option>
              {opts.current && !opts.milestones.some((m) => m.id === opts.current!.id) && <option value={opts.current.id}>{opts.current.title}</option>}
              {opts.milestones.map((m) => (
                <option key={m.id} value={m.id}>{m.title}</option>
              ))}
            </select>
          </label>
        </>
      )}
      {error && <div role="alert" className="rounded bg-red-500/10 px-2 py-1">{error}</div>}
      <div className="flex gap-2">
        <Button size="sm" onClick={onClose}>Cancel</Button>
        <Button size="sm" variant="primary" data-labels-apply disabled={!opts || !change.changed || running} onClick={() => void apply()}>
          {running ? "Applying…" : "Apply"}
        </Button>
      </div>
    </div>
  );
}

/** The repository's labels to tick, with a filter; labels picked that it no longer lists stay choosable. */
export function LabelChoices({ options, picked, onPicked }: {
  options: LabelOption[];
  picked: string[];
  onPicked: (next: (cur: string[]) => string[]) => void;
}) {
  const [filter, setFilter] = useState("");
  const shown = options.filter((l) => l.name.toLowerCase().includes(filter.trim().toLowerCase()));
  const extra = picked.filter((p) => !options.some((l) => l.name === p));
  return (
    <>
      <TextInput aria-label="Filter labels" placeholder="Filter labels" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <div className="flex max-h-48 flex-col overflow-auto">
        {[...shown, ...extra.map((name) => ({ name, color: null, description: null }))].map((l) => (
          <label key={l.name} data-label-option={l.name} className="flex items-center gap-2 rounded px-1 py-0.5 hover:bg-hover">
            <input type="checkbox" checked={picked.includes(l.name)}
              onChange={(e) => onPicked((cur) => (e.target.checked ? [...cur, l.name] : cur.filter((x) => x !== l.name)))} />
            <span className="h-2.5 w-2.5 shrink-0 rounded-full border border-border" style={{ background: swatch(l.color) }} aria-hidden />
            <span>{l.name}</span>
            {l.description && <span className="truncate text-muted">{l.description}</span>}
          </label>
        ))}
      </div>
    </>
  );
}
