/**
 * After a pull request was merged: an offer to delete its branch here and on the remote and to
 * go back to the base branch. Everything runs through the local git operations; git's refusal
 * to delete a branch it thinks unmerged (usual after a squash merge) is explained and can be
 * overridden.
 */
import { useCallback, useEffect, useState } from "react";
import { Button } from "../../lib/primitives";
import { invokeCommand } from "../../native";
import { useProjects } from "../../shell/stores/projects";
import { toast } from "../../shell/stores/ui";
import { checkProjects } from "../project/status";
import { failureMessage } from "./model";
import { cleanupFacts, notFullyMerged, type BranchRow, type CleanupFacts } from "./panels";

export interface CleanupPr {
  key: string;
  state: string;
  headRef: string;
  baseRef: string;
}

// "Not now" holds until the interface starts again.
const dismissed = new Set<string>();

export function CleanupCard({ pr, local, onDone }: {
  pr: CleanupPr;
  local: { root: string; repo: string; remote?: string } | null;
  onDone?: () => void;
}) {
  const [facts, setFacts] = useState<CleanupFacts | null>(null);
  const [tick, setTick] = useState({ remote: true, local: true, switch: true });
  const [force, setForce] = useState(false);
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [hidden, setHidden] = useState(() => dismissed.has(pr.key));
  const remote = local?.remote ?? "origin";
  const head = pr.headRef;
  const base = pr.baseRef;
  const applies = pr.state === "merged" && local !== null && head !== base && !hidden;

  const read = useCallback(async () => {
    if (!local) return;
    try {
      const [branches, status] = await Promise.all([
        invokeCommand<BranchRow[]>("git_branches", { root: local.root, repo: local.repo }),
        invokeCommand<{ files: unknown[] }>("git_status", { root: local.root, repo: local.repo }),
      ]);
      setFacts(cleanupFacts(branches, status.files.length, remote, head, base));
    } catch (e) {
      setMessage(failureMessage(e));
    }
  }, [local, remote, head, base]);
  useEffect(() => {
    if (applies) void read();
  }, [applies, read]);

  if (!applies || !facts || !local) return null;
  if (!facts.localHead && !facts.remoteHead && !facts.checkedOut) return null;
  const op = (o: Record<string, unknown>) => invokeCommand<string>("git_op", { root: local.root, repo: local.repo, op: o });
  const chosen = (facts.remoteHead && tick.remote) || (facts.localHead && tick.local) || (facts.checkedOut && tick.switch);

  const run = async () => {
    setRunning(true);
    setMessage(null);
    let changed = false;
    try {
      if (facts.checkedOut && (tick.switch || tick.local)) {
        if (facts.dirty) {
          setMessage(`Commit or stash the changes in ${head} first — switching to ${base} would carry them along.`);
          return;
        }
        await op(facts.localBase ? { op: "checkout", target: base } : { op: "checkoutTrack", remoteBranch: `${remote}/${base}`, name: base });
        changed = true;
        await op({ op: "pull" });
      }
      if (tick.remote && facts.remoteHead) await op({ op: "remoteBranchDelete", remote, branch: head });
      if (tick.local && facts.localHead) {
        try {
          await op({ op: "branchDelete", name: head, force });
        } catch (e) {
          const text = failureMessage(e);
          if (!notFullyMerged(text)) throw e;
          setForce(true);
          setMessage(`git says ${head} has commits that are not in ${base} (usual after a squash merge). Press “Delete anyway” to delete it.`);
          await read();
          return;
        }
      }
      toast(`Cleaned up ${head}`, "success");
      dismissed.add(pr.key);
      setHidden(true);
      changed = true;
      onDone?.();
    } catch (e) {
      setMessage(failureMessage(e));
      await read();
    } finally {
      setRunning(false);
      // The project may sit on another branch now, also when a later step failed: its chip and
      // branch card follow at once, past the back end's short memory of the last answer.
      if (changed) void checkProjects(useProjects.getState().order, true);
    }
  };

  const box = (key: keyof typeof tick, label: string) => (
    <label className="flex items-center gap-1">
      <input type="checkbox" checked={tick[key]} onChange={(e) => setTick({ ...tick, [key]: e.target.checked })} />
      {label}
    </label>
  );
  return (
    <div data-cleanup-card className="m-3 rounded border border-line p-3 text-xs">
      <h3 className="text-[13px] font-semibold text-fg">Merged — clean up {head}?</h3>
      <div className="mt-2 flex flex-col gap-1">
        {facts.remoteHead && box("remote", `Delete ${remote}/${head}`)}
        {facts.localHead && box("local", "Delete the local branch")}
        {facts.checkedOut && box("switch", `Switch to ${base} and pull`)}
      </div>
      {facts.checkedOut && facts.dirty && <p className="mt-1 text-warning">You have uncommitted changes on this branch.</p>}
      {message && <p role="alert" className="mt-2 text-danger">{message}</p>}
      <div className="mt-3 flex flex-wrap justify-end gap-2">
        <Button size="sm" disabled={running} onClick={() => { dismissed.add(pr.key); setHidden(true); }}>Not now</Button>
        <Button size="sm" variant="primary" data-cleanup-run disabled={running || !chosen} onClick={() => void run()}>
          {running ? "Working\u2026" : force ? "Delete anyway" : "Clean up"}
        </Button>
      </div>
    </div>
  );
}
