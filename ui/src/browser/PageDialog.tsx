/**
 * The dialog a page waits on (alert, confirmation, prompt, sign-in, file chooser), drawn by the
 * interface over the top of the page: the page keeps showing below it, as the form is an
 * overlay the page makes room for rather than one that hides it.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { nativePageTab } from "../shell/stage/focusModel";
import { browserApi, type DialogAnswer, type TabInfo } from "./api";

export interface PageDialogInfo {
  id: number;
  kind: "alert" | "confirm" | "prompt" | "auth" | "file";
  origin?: string;
  message?: string;
  defaultText?: string;
  count?: number;
  popup?: boolean;
  retry?: boolean;
  multiple?: boolean;
  directories?: boolean;
  accept?: string[];
  panel?: boolean;
}

const KINDS = new Set(["alert", "confirm", "prompt", "auth", "file"]);

/** The tab's open dialog, when its record holds a usable one. */
export function dialogOf(tab: TabInfo | null | undefined): PageDialogInfo | null {
  const d = tab?.dialog as Partial<PageDialogInfo> | null | undefined;
  if (!d || typeof d !== "object" || typeof d.id !== "number" || !KINDS.has(String(d.kind))) return null;
  return d as PageDialogInfo;
}

/** The dialog's title: who asks, and for what. */
export function dialogTitle(d: PageDialogInfo): string {
  let site = d.origin ?? "";
  try {
    const host = new URL(site).host;
    if (host) site = host;
  } catch {
    // Not an address: the origin as it stands.
  }
  // "null" is how an opaque origin (a data: page, a sandboxed frame) is written: no site at all,
  // so it is never shown as if it were one ("null says").
  if (!site || site === "null") site = d.origin && d.origin !== "null" ? d.origin : "This page";
  const lead = d.popup ? "Sign-in pop-up · " : "";
  if (d.kind === "auth") return `${lead}Sign in to ${site}`;
  if (d.kind === "file") return `${lead}${site} asks for ${d.directories ? "a folder" : d.multiple ? "files" : "a file"}`;
  return `${lead}${site} says`;
}

/** What a file chooser takes, as its line reads. */
export function acceptsLine(d: PageDialogInfo): string {
  const types = d.accept?.filter(Boolean) ?? [];
  const what = types.length ? `Accepts ${types.join(", ")}` : d.directories ? "Any folder" : "Any file";
  return d.multiple ? `${what} · several at once` : what;
}

/** The answer a submitted form gives, or "focus-user" when a sign-in lacks its user name. */
export function submitAnswer(d: PageDialogInfo, fields: { text: string; username: string; password: string; mute: boolean }): DialogAnswer | "focus-user" | "choose" {
  if (d.kind === "file") return "choose";
  if (d.kind === "auth") {
    if (!fields.username) return "focus-user";
    return { accept: true, username: fields.username, password: fields.password };
  }
  const answer: DialogAnswer = { accept: true };
  if (d.kind === "prompt") answer.text = fields.text;
  if (fields.mute) answer.mute = true;
  return answer;
}

/** The answer of "Cancel" and Escape. */
export function cancelAnswer(d: PageDialogInfo, mute: boolean): DialogAnswer {
  const scripted = d.kind === "alert" || d.kind === "confirm" || d.kind === "prompt";
  return mute && scripted ? { accept: false, mute: true } : { accept: false };
}

const button = "h-7 rounded-md px-3 text-[13px] disabled:opacity-50";

/**
 * The page's alerts, confirmations and prompts are drawn and answered by the engine itself,
 * inside the page: the record only says one is open, and a second form here would answer
 * nothing.
 */
export function engineDrawn(d: PageDialogInfo): boolean {
  return d.kind === "alert" || d.kind === "confirm" || d.kind === "prompt";
}

/** The tab's dialog over its page; `onPageFocus` gives the page the keyboard back. */
export function PageDialog({ tab, visible, onPageFocus }: { tab: TabInfo; visible: boolean; onPageFocus: () => void }) {
  const d = dialogOf(tab);
  if (!d || engineDrawn(d)) return null;
  // A new dialog id starts a fresh form.
  return <DialogForm key={`${tab.id}:${d.id}`} tabId={tab.id} d={d} visible={visible} onPageFocus={onPageFocus} />;
}

function DialogForm({ tabId, d, visible, onPageFocus }: { tabId: string; d: PageDialogInfo; visible: boolean; onPageFocus: () => void }) {
  const api = browserApi();
  const title = dialogTitle(d);
  const [text, setText] = useState(d.defaultText ?? "");
  const [username, setUsername] = useState(d.kind === "auth" ? (d.defaultText ?? "") : "");
  const [password, setPassword] = useState("");
  const [mute, setMute] = useState(false);
  const [busy, setBusy] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const userField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  const okButton = useRef<HTMLButtonElement>(null);
  const heldFocus = useRef(false);

  // Shown while the page holds the keyboard: the interface takes it first, then the form's
  // first place to type (the password when the user name is given), else its default button.
  useLayoutEffect(() => {
    if (!visible || d.panel) return;
    let gone = false;
    const place = () => {
      if (gone) return;
      const target = d.kind === "auth" && username ? passwordField.current : (firstField.current ?? okButton.current);
      target?.focus();
    };
    if (nativePageTab() === tabId) void api.focusChrome().catch(() => undefined).then(() => requestAnimationFrame(place));
    else if (document.hasFocus()) place();
    return () => {
      gone = true;
    };
  }, [visible]); // eslint-disable-line react-hooks/exhaustive-deps

  // Going away while it held the keyboard, the form hands it back to the page.
  useEffect(() => {
    const el = form.current;
    // A button disabled while its answer is in flight drops the focus to nothing; only a move
    // to another element of the interface means the form no longer holds it.
    el?.addEventListener("focusin", () => (heldFocus.current = true));
    el?.addEventListener("focusout", (e) => {
      const to = e.relatedTarget as Node | null;
      if (to && !el.contains(to)) heldFocus.current = false;
    });
    return () => {
      if (heldFocus.current) onPageFocus();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const send = (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    // A failed answer leaves the dialog as it is, ready for another try.
    work().catch(() => setBusy(false));
  };
  const answer = (a: DialogAnswer) => send(() => api.answerDialog(tabId, d.id, a));
  const submit = () => {
    const out = submitAnswer(d, { text, username, password, mute });
    if (out === "focus-user") userField.current?.focus();
    else if (out === "choose") send(() => api.chooseFiles(tabId, d.id));
    else answer(out);
  };
  const cancel = () => answer(cancelAnswer(d, mute));

  if (d.kind === "file" && d.panel)
    return (
      <div role="status" data-native-overlay="clip" data-page-dialog={d.id} className="absolute left-1/2 top-2 z-10 flex -translate-x-1/2 items-center gap-2 rounded-md border border-line bg-panel px-3 py-1.5 text-[12px] shadow-lg">
        <span>{`${title} — the file panel is open`}</span>
        <button type="button" disabled={busy} onClick={() => answer({ accept: false })} className={`${button} hover:bg-hover`}>
          Cancel
        </button>
        <button type="button" disabled={busy} onClick={() => send(() => api.chooseFiles(tabId, d.id))} className={`${button} bg-accent text-white`}>
          Show panel
        </button>
      </div>
    );

  const scripted = d.kind === "alert" || d.kind === "confirm" || d.kind === "prompt";
  const field = "h-7 w-full rounded border border-line bg-app px-2 text-[13px]";
  return (
    <form
      ref={form}
      role="alertdialog"
      aria-label={title}
      data-page-dialog={d.id}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          cancel();
        }
      }}
      className="absolute left-1/2 top-2 z-10 flex w-[calc(100%-1rem)] max-w-[28rem] -translate-x-1/2 flex-col gap-2 rounded-lg border border-line bg-panel p-3 text-[13px] shadow-xl"
    >
      <div className="font-semibold">{title}</div>
      {d.kind === "auth" && (
        <>
          {d.message && <p className="select-text text-muted">{`“${d.message}”`}</p>}
          <label className="flex flex-col gap-0.5 text-[12px] text-muted">
            User name
            <input ref={(el) => { userField.current = el; firstField.current = el; }} value={username} autoComplete="off" onChange={(e) => setUsername(e.target.value)} className={field} />
          </label>
          <label className="flex flex-col gap-0.5 text-[12px] text-muted">
            Password
            <input ref={passwordField} type="password" value={password} autoComplete="off" onChange={(e) => setPassword(e.target.value)} className={field} />
          </label>
          <p className="text-[12px] text-faint">Kept for this session only — never saved.</p>
          {d.retry && <p className="text-[12px] text-danger">The user name or password was not accepted.</p>}
        </>
      )}
      {scripted && d.message ? <div className="max-h-48 select-text overflow-auto whitespace-pre-wrap break-words">{d.message}</div> : null}
      {d.kind === "prompt" && <input ref={firstField} aria-label="Answer" value={text} onChange={(e) => setText(e.target.value)} className={field} />}
      {d.kind === "file" && <p className="text-[12px] text-muted">{acceptsLine(d)}</p>}
      {scripted && (d.count ?? 0) >= 2 && (
        <label className="flex items-center gap-1.5 text-[12px] text-muted">
          <input type="checkbox" checked={mute} onChange={(e) => setMute(e.target.checked)} />
          Don't show more dialogs from this page
        </label>
      )}
      <div className="flex justify-end gap-2">
        {d.kind !== "alert" && (
          <button type="button" disabled={busy} onClick={cancel} className={`${button} border border-line hover:bg-hover`}>
            Cancel
          </button>
        )}
        <button ref={okButton} type="submit" disabled={busy} className={`${button} bg-accent text-white`}>
          {d.kind === "auth" ? "Sign in" : d.kind === "file" ? "Choose…" : "OK"}
        </button>
      </div>
    </form>
  );
}
