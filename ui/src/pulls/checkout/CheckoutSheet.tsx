/**
 * "Check out locally": the preview of what a checkout would meet in the linked repository,
 * a choice between switching the repository's working tree and a new worktree beside it,
 * and the local branch name. A tree with changes or a git operation in progress keeps the
 * branch option closed: nothing is ever stashed.
 */
import { useEffect, useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { Dialog } from "../../shell/notices/Dialog";
import { toast } from "../../shell/stores/ui";
import { useProjects } from "../../shell/stores/projects";
import { parseForgeError } from "../model";
import { openFileBeside } from "../../files";
import { branchBlocked, checkoutClient, localFileOf, useCheckedOut, type CheckoutInfo } from "./client";

export { branchBlocked };

/** The message of a checkout failure without its kind and reason prefixes. */
export function checkoutError(e: unknown): string {
  return parseForgeError(e).message.replace(/^(dirty|busy|diverged|exists):\s*/, "");
}

export function CheckoutSheet(props: {
  prKey: string; root: string; repo: string; reviewedHead?: string | null;
  /** The pull request's file on screen, if any: the checked-out copy of it is one click away. */
  file?: string | null;
  onClose: () => void;
}) {
  const { prKey, root, repo, reviewedHead, file, onClose } = props;
  const [info, setInfo] = useState<CheckoutInfo | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<"branch" | "worktree">("branch");
  const [branch, setBranch] = useState("");
  const [running, setRunning] = useState(false);
  const [newer, setNewer] = useState<{ branch: string; sha: string } | null>(null);

  useEffect(() => {
    let gone = false;
    setInfo(null);
    setLoadError(null);
    checkoutClient.info(prKey, root, repo).then(
      (i) => {
        if (gone) return;
        setInfo(i);
        setBranch(i.branch);
        if (branchBlocked(i)) setMode("worktree");
      },
      (e) => !gone && setLoadError(parseForgeError(e).message),
    );
    return () => {
      gone = true;
    };
  }, [prKey, root, repo]);

  const blocked = info ? branchBlocked(info) : null;
  const name = branch.trim();
  const repoName = repo || root.split("/").at(-1) || root;
  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      const done = await checkoutClient.checkout(prKey, root, repo, mode, name);
      useCheckedOut.getState().record(prKey, { root, repo, branch: done.branch, sha: done.sha, mode, path: done.path });
      if (reviewedHead && done.sha !== reviewedHead) {
        setNewer({ branch: done.branch, sha: done.sha });
        return;
      }
      // The file the user was reading opens in the copy just made; without one, a worktree is a
      // folder of its own that the toast offers to open as a project.
      const local = file ? localFileOf(prKey, done.sha, file) : null;
      const action = local
        ? { label: "Open in Files", run: () => void (async () => {
          if (local.worktree) await useProjects.getState().addProject(local.root);
          openFileBeside({ kind: "file", root: local.root, path: local.path, canvas: null });
        })() }
        : mode === "worktree" ? { label: "Open as project", run: () => void useProjects.getState().addProject(done.path) } : undefined;
      toast(mode === "worktree" ? `Checked out ${done.branch} in ${done.path}` : `Checked out ${done.branch}`, "success", action);
      onClose();
    } catch (e) {
      setError(checkoutError(e));
    } finally {
      setRunning(false);
    }
  };

  const option = (id: "branch" | "worktree", title: string, text: string, disabled: boolean) => (
    <label data-checkout-mode={id} className={`flex cursor-default gap-2 rounded border border-line p-2 ${disabled ? "opacity-50" : ""} ${mode === id ? "border-accent" : ""}`}>
      <input type="radio" name="checkout-mode" checked={mode === id} disabled={disabled} onChange={() => setMode(id)} />
      <span className="flex flex-col">
        <span className="font-semibold text-fg">{title}</span>
        <span className="text-muted">{text}</span>
      </span>
    </label>
  );

  return (
    <Dialog open onClose={onClose} title="Check out locally" width={500}
      footer={
        <>
          <Button onClick={onClose}>{newer ? "Close" : "Cancel"}</Button>
          {!newer && (
            <Button variant="primary" data-checkout-run disabled={!info || running || !name || (mode === "branch" && !!blocked)} onClick={() => void run()}>
              {running ? "Checking out…" : "Check out"}
            </Button>
          )}
        </>
      }>
      <div data-checkout-sheet className="flex flex-col gap-2 text-[13px]">
        {loadError ? (
          <div role="alert" className="rounded bg-red-500/10 px-2 py-1">{loadError}</div>
        ) : !info ? (
          <Spinner />
        ) : (
          <>
            {option("branch", `Branch in ${repoName}`, blocked ?? (info.current ? `Switches from ${info.current}` : "Switches the working tree"), !!blocked)}
            {option("worktree", "New worktree next to it", info.worktreePath ?? "No free folder next to the repository", !info.worktreePath)}
            <label className="flex flex-col gap-1 text-fg">
              Branch name
              <TextInput aria-label="Branch name" value={branch} onChange={(e) => setBranch(e.target.value)} />
            </label>
            {branch === info.branch && info.branchState === "diverged" && <p className="text-warning">This branch exists with other commits. Choose another name.</p>}
            {branch === info.branch && info.branchState === "foreign" && <p className="text-warning">A branch with this name already exists. Choose another name.</p>}
            {branch === info.branch && info.branchState === "behind" && <p className="text-muted">The existing branch will be fast-forwarded to the pull request.</p>}
            {info.crossRepo && <p className="text-muted">From a fork: Git hooks are not run, and no upstream is set.</p>}
            {newer && reviewedHead && (
              <p data-checkout-newer role="status">
                Checked out {newer.branch} at {newer.sha.slice(0, 7)}, which is newer than what you reviewed ({reviewedHead.slice(0, 7)}).
              </p>
            )}
            {error && <div role="alert" className="rounded bg-red-500/10 px-2 py-1">{error}</div>}
          </>
        )}
      </div>
    </Dialog>
  );
}
