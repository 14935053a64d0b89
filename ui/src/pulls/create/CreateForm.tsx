/**
 * "New pull request" from the project's checked-out branch: the head and base, the commits
 * it would carry, a proposed title and description, and why it cannot be created yet. The
 * back end reads all of it from the local repository; the create request goes to the host
 * only from here.
 */
import { useEffect, useRef, useState } from "react";
import { Button, Spinner, TextInput } from "../../lib/primitives";
import { confirmDialog, dialogMayTakeFocusNow, toast } from "../../shell/stores/ui";
import { backend, invokeCommand } from "../../native";
import { pullsClient } from "../client";
import { explainFailure, parseForgeError } from "../model";
import { LabelChoices, repositoryLabels, type LabelOption } from "../meta/LabelsEditor";
import { checkProjects } from "../project/status";
import { reloadLists } from "../listCache";
import { MarkdownPreview } from "../workflow/Markdown";
import { MentionArea } from "../workflow/MentionArea";
import { EditorModeTabs } from "../workflow/EditorModeTabs";

/** The longest title a host takes; longer text is not typed in at all. */
const TITLE_MAX = 256;

/** A pasted or typed title is one line: its line ends become spaces, and it stops at the limit. */
export function titleLine(text: string): string {
  return [...text.replace(/\r\n|\r|\n/g, " ")].slice(0, TITLE_MAX).join("");
}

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
  commitSummary: string;
  templatePath: string | null;
  problem: string | null;
  baseLink: { project: string; host: string } | null;
}

/**
 * The template the proposed description came from, if it did: a template of blank lines is
 * still named by the back end, but the description then comes from the commits.
 */
export function templateUsed(info: Pick<CreateInfo, "templatePath" | "body" | "commits" | "commitSummary">): string | null {
  if (!info.templatePath) return null;
  const fromCommits = info.commits.length === 1 ? info.commits[0]!.body.trim() : info.commitSummary;
  return info.body === fromCommits ? null : info.templatePath;
}

/** How long git is left to finish writing after it says something changed, before the branch is read again. */
const GIT_SETTLE_MS = 300;

export interface CreateResult {
  key: string;
  url: string;
  warnings: string[];
  recovered: boolean;
}

/**
 * The form's words for a refused create: the host-side "needs-push:" reads as an instruction,
 * and the markers that tell programs what happened ("state-unknown:", "not-supported:") are
 * not shown to people, as elsewhere in the app.
 */
export function createErrorText(message: string): string {
  return message
    .replace(/^needs-push:\s*/, "Push the branch first: ")
    .replace(/^((?:Network|Missing permission|Not found): )?(?:state-unknown|not-supported):\s*/, "$1")
    .trim();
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
  /** Grows with each "Create pull request": the branch is read again, the typed text kept. */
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
  const [mode, setMode] = useState<"write" | "preview">("write");
  // What the form proposed: a title or description the user has not touched is no typed text,
  // so Escape may close the form without losing anything.
  const proposed = useRef<{ title: string; body: string } | null>(null);
  // Decided once, when the form first shows: the title takes the keyboard only while this
  // window has it and nothing else (a page, a terminal being typed in) holds it.
  const [takesFocus] = useState(() => dialogMayTakeFocusNow());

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
        proposed.current ??= { title: i.title, body: i.body };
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

  const canCreate = !!info && !running && !pushing && !info.problem && info.pushed && !!title.trim() && !!base;
  const create = async () => {
    if (!canCreate) return;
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
      // The branch has its pull request now: the project's side shows it instead of offering
      // to create one again.
      void checkProjects([root], true);
      if (info?.baseLink) reloadLists(info.baseLink.host, info.baseLink.project);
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
  const typed = title !== (proposed.current?.title ?? "") || body !== (proposed.current?.body ?? "")
    || labels.trim() !== "" || picked.length > 0 || draft;
  return (
    <div data-create-form className="flex flex-col gap-2 p-3 text-[13px]"
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          void create();
        }
        // Escape leaves only a form with nothing typed in it; typed text stays until Cancel.
        if (e.key === "Escape" && !typed && !running && !e.defaultPrevented) {
          e.preventDefault();
          e.stopPropagation();
          onCancel();
        }
      }}>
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
        <TextInput aria-label="Title" value={title} autoFocus={takesFocus}
          onChange={(e) => setTitle(titleLine(e.target.value))}
          onPaste={(e) => {
            // A single-line field would drop pasted line ends and join the words; they become spaces.
            const text = e.clipboardData.getData("text");
            if (!/[\r\n]/.test(text)) return;
            e.preventDefault();
            const field = e.currentTarget;
            const start = field.selectionStart ?? field.value.length;
            const end = field.selectionEnd ?? start;
            setTitle(titleLine(field.value.slice(0, start) + text + field.value.slice(end)));
          }} />
      </label>
      <div className="flex items-center gap-2">
        <span className="flex-1">
          Description{templateUsed(info) && <span className="ml-1 text-xs text-muted">from {templateUsed(info)}</span>}
        </span>
        <EditorModeTabs mode={mode} onMode={setMode} className="text-xs" />
      </div>
      {mode === "write" ? (
        // No pull request exists yet, so there is nobody and nothing to complete "@" and "#" from.
        <MentionArea prKey={null} participants={[]} aria-label="Description" spellCheck value={body} onValue={setBody} rows={8}
          placeholder="Describe the change (Markdown)"
          className="block w-full rounded border border-border bg-transparent p-1 font-mono text-xs" />
      ) : (
        <div data-create-preview className="min-h-20 rounded border border-border p-2 text-xs">
          {body.trim() ? <MarkdownPreview text={body} /> : <p className="text-muted">Nothing to preview.</p>}
        </div>
      )}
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
        <Button onClick={async () => {
          // Typed text goes only when the user says so.
          if (typed && !(await confirmDialog({ title: "Discard your changes to the title and description?", message: "", confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true }))) return;
          onCancel();
        }}>Cancel</Button>
        <Button variant="primary" data-create-run disabled={!canCreate}
          onClick={() => void create()}>
          {running ? "Creating…" : "Create pull request"}
        </Button>
      </div>
    </div>
  );
}
