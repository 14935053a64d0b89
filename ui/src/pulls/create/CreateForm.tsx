/**
 * "New pull request" from the project's checked-out branch: the head and base, the commits
 * it would carry, a proposed title and description, and why it cannot be created yet. The
 * back end reads all of it from the local repository; the create request goes to the host
 * only from here.
 */
import { useEffect, useRef, useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { toast } from "../../shell/stores/ui";
import { backend, invokeCommand } from "../../native";
import { pullsClient } from "../client";
import { explainFailure, parseForgeError } from "../model";
import { LabelChoices, repositoryLabels, type LabelOption } from "../meta/LabelsEditor";

export interface CreateInfo {
  repo: string;
  branch: string | null;
  headBranch: string | null;
  pushed: boolean;
  unpushed: number;
  crossRepo: boolean;
  bases: string[];
  base: string | null;
  commits: { subject: string; body: string }[];
  title: string;
  body: string;
  templatePath: string | null;
  problem: string | null;
  baseLink: { project: string; host: string } | null;
}

/** How long git is left to finish writing after it says something changed, before the branch is read again. */
const GIT_SETTLE_MS = 300;

export interface CreateResult {
  key: string;
  url: string;
  warnings: string[];
  recovered: boolean;
}

/** The form's words for a refused create: the host-side "needs-push:" reads as an instruction. */
export function createErrorText(message: string): string {
  return message.replace(/^needs-push:\s*/, "Push the branch first: ").trim();
}

/**
 * Whether the form offers a push before creating, and of what kind: a branch not on the code
 * host yet is published with an upstream; a pushed one with local commits only is pushed.
 */
export function pushOffer(info: Pick<CreateInfo, "pushed" | "unpushed" | "problem">): null | { setUpstream: boolean; text: string } {
  if (info.problem) return null;
  if (!info.pushed) return { setUpstream: true, text: "Push the branch first." };
  if (info.unpushed > 0)
    return { setUpstream: false, text: `${info.unpushed} commit${info.unpushed === 1 ? " is" : "s are"} not pushed yet.` };
  return null;
}

export function CreateForm(props: {
  root: string; repo: string; onCreated: (key: string) => void; onCancel: () => void;
  /** Grows with each "New pull request…": the branch is read again, the typed text kept. */
  asked?: number;
  /** The view is on screen: coming back to it reads the branch again. */
  visible?: boolean;
}) {
  const { root, repo, onCreated, onCancel, asked: askedAgain = 0, visible = true } = props;
  const [info, setInfo] = useState<CreateInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Why the branch could not be read (again): kept apart from a refused create or push, so a
  // later read clears only its own.
  const [readError, setReadError] = useState<string | null>(null);
  const [base, setBase] = useState<string>("");
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [draft, setDraft] = useState(false);
  const [labels, setLabels] = useState("");
  // The repository's labels to choose from; without them (a host that lists none, a failed
  // read) the names are typed.
  const [labelChoices, setLabelChoices] = useState<LabelOption[] | null>(null);
  const [picked, setPicked] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [pushing, setPushing] = useState(false);

  // Only the latest read is shown: a slow earlier one never overwrites what came after it.
  const asked = useRef(0);
  const baseNow = useRef("");
  baseNow.current = base;
  const load = (b: string | null) => {
    const mine = ++asked.current;
    return pullsClient.createInfo<CreateInfo>(root, repo, b).then(
      (i) => {
        if (mine !== asked.current) return;
        setInfo(i);
        setReadError(null);
        setBase(i.base ?? "");
        setTitle((t) => t || i.title);
        setBody((t) => t || i.body);
      },
      (e) => mine === asked.current && setReadError(parseForgeError(e).message),
    );
  };
  useEffect(() => {
    void load(null);
  }, [root, repo]); // eslint-disable-line react-hooks/exhaustive-deps
  // Asked again, or shown again after another view or tab: what was read may be old.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (visible) void load(baseNow.current || null);
  }, [askedAgain, visible]); // eslint-disable-line react-hooks/exhaustive-deps
  // A commit, push or branch switch made while the form is open (a terminal, the Git app)
  // changes what can be created and what needs pushing: the branch is read again.
  useEffect(() => {
    let timer = 0;
    let off: (() => void) | null = null;
    let stopped = false;
    const later = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void load(baseNow.current || null), GIT_SETTLE_MS);
    };
    void backend.onGitChanged((changed) => changed === root && later())
      .then((unsubscribe) => (stopped ? unsubscribe() : (off = unsubscribe)), () => undefined);
    window.addEventListener("focus", later);
    return () => {
      stopped = true;
      off?.();
      window.clearTimeout(timer);
      window.removeEventListener("focus", later);
    };
  }, [root, repo]); // eslint-disable-line react-hooks/exhaustive-deps
  const linkHost = info?.baseLink?.host;
  const linkProject = info?.baseLink?.project;
  useEffect(() => {
    setLabelChoices(null);
    if (!linkHost || !linkProject) return;
    let live = true;
    repositoryLabels({ host: linkHost, project: linkProject }).then(
      (l) => live && setLabelChoices(l.length > 0 ? l : null),
      () => live && setLabelChoices(null),
    );
    return () => {
      live = false;
    };
  }, [linkHost, linkProject]);

  const create = async () => {
    setRunning(true);
    setError(null);
    try {
      const req = {
        base,
        title: title.trim(),
        body,
        draft,
        labels: labelChoices ? picked : labels.split(",").map((l) => l.trim()).filter(Boolean),
        reviewers: [],
      };
      const done = await pullsClient.create<CreateResult>(root, repo, req);
      for (const w of done.warnings) toast(w, "warning");
      toast(done.recovered ? "The pull request was already there" : "Pull request created", "success");
      onCreated(done.key);
    } catch (e) {
      setError(createErrorText(explainFailure(e)));
    } finally {
      setRunning(false);
    }
  };

  const push = async (setUpstream: boolean) => {
    setPushing(true);
    setError(null);
    try {
      await invokeCommand<string>("git_op", { root, repo, op: { op: "push", setUpstream } });
      await load(base || null);
    } catch (e) {
      setError(parseForgeError(e).message);
    } finally {
      setPushing(false);
    }
  };

  if (!info) return <div className="p-4">{readError ? <div role="alert">{readError}</div> : <Spinner />}</div>;
  const offer = pushOffer(info);
  return (
    <div data-create-form className="flex flex-col gap-2 p-3 text-[13px]">
      <h3 className="font-semibold">New pull request</h3>
      <div className="text-muted">
        {info.headBranch ?? info.branch ?? "(no branch)"} →{" "}
        <select aria-label="Base branch" value={base} onChange={(e) => {
          setBase(e.target.value);
          void load(e.target.value);
        }} className="rounded border border-border bg-transparent">
          {info.bases.map((b) => <option key={b} value={b}>{b}</option>)}
        </select>
        {info.baseLink && <span> · {info.baseLink.project}</span>}
      </div>
      {info.problem && <div role="alert" data-create-problem className="rounded bg-amber-500/10 px-2 py-1">{info.problem}</div>}
      {offer && (
        <div role="alert" data-create-push className="flex flex-wrap items-center gap-2 rounded bg-amber-500/10 px-2 py-1">
          <span>{offer.text}</span>
          <Button data-create-push-run disabled={pushing || running} onClick={() => void push(offer.setUpstream)}>
            {pushing ? "Pushing…" : "Push"}
          </Button>
        </div>
      )}
      <label className="flex flex-col gap-1">
        Title
        <TextInput aria-label="Title" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1">
        Description{info.templatePath && <span className="text-xs text-muted">from {info.templatePath}</span>}
        <textarea aria-label="Description" value={body} onChange={(e) => setBody(e.target.value)} rows={8}
          className="rounded border border-border bg-transparent p-1 font-mono text-xs" />
      </label>
      {labelChoices ? (
        <div data-create-labels className="flex flex-col gap-1">
          Labels
          <LabelChoices options={labelChoices} picked={picked} onPicked={setPicked} />
        </div>
      ) : (
        <label className="flex flex-col gap-1">
          Labels
          <TextInput aria-label="Labels" placeholder="bug, ui" value={labels} onChange={(e) => setLabels(e.target.value)} />
        </label>
      )}
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} /> Draft
      </label>
      <div className="text-xs text-muted">{info.commits.length} commit{info.commits.length === 1 ? "" : "s"}</div>
      {readError && <div role="alert" data-create-read-error className="rounded bg-red-500/10 px-2 py-1">{readError}</div>}
      {error && <div role="alert" className="whitespace-pre-line rounded bg-red-500/10 px-2 py-1">{error}</div>}
      <div className="flex gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="primary" data-create-run disabled={running || pushing || !!info.problem || !info.pushed || !title.trim() || !base}
          onClick={() => void create()}>
          {running ? "Creating…" : "Create pull request"}
        </Button>
      </div>
    </div>
  );
}
