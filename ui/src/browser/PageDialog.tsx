/**
 * A page's dialog (alert, confirmation, prompt, sign-in, file chooser) drawn by the interface
 * over the top of the page, instead of by the page's engine. The page waits behind it until
 * the answer reaches it. Browser views and web-app views both show it.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button } from "../lib/primitives";
import { getFocusOwner } from "../shell/stage/focus";
import { browserApi, type DialogAnswer, type PageDialog as Dialog, type TabInfo } from "./api";

/** The site a dialog speaks for: the host of its origin, else the origin, else "This page". */
function siteOf(origin: string): string {
  try {
    const host = new URL(origin).host;
    if (host) return host;
  } catch {
    // Not an address: the origin as it is.
  }
  return origin && origin !== "null" ? origin : "This page";
}

/** The dialog's title line. */
export function dialogTitle(d: Dialog): string {
  const site = siteOf(d.origin);
  const lead = d.popup ? "Sign-in pop-up · " : "";
  if (d.kind === "auth") return `${lead}Sign in to ${site}`;
  if (d.kind === "file") return `${lead}${site} asks for ${d.directories ? "a folder" : d.multiple ? "files" : "a file"}`;
  return `${lead}${site} says`;
}

/** What a file chooser takes, in one line. */
export function acceptsLine(d: Dialog): string {
  const types = d.accept?.length ? d.accept.join(", ") : d.directories ? "Any folder" : "Any file";
  return `Accepts ${types}${d.multiple ? " · several at once" : ""}`;
}

const scriptDialog = (d: Dialog) => d.kind === "alert" || d.kind === "confirm" || d.kind === "prompt";

/** The open dialog of a tab, or nothing; `onPageFocus` gives the keyboard back to the page. */
export function PageDialogs({ tab, onPageFocus }: { tab: TabInfo; onPageFocus: () => void }) {
  const d = tab.dialog;
  if (!d) return null;
  // A new dialog starts a fresh form.
  return <DialogForm key={`${tab.id}:${d.id}`} tab={tab.id} dialog={d} onPageFocus={onPageFocus} />;
}

function DialogForm({ tab, dialog: d, onPageFocus }: { tab: string; dialog: Dialog; onPageFocus: () => void }) {
  const title = dialogTitle(d);
  const [text, setText] = useState(d.defaultText ?? "");
  const [user, setUser] = useState(d.kind === "auth" ? (d.defaultText ?? "") : "");
  const [password, setPassword] = useState("");
  const [mute, setMute] = useState(false);
  const [busy, setBusy] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const userField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  const held = useRef(false);
  const onPageFocusRef = useRef(onPageFocus);
  onPageFocusRef.current = onPageFocus;
  const api = browserApi();
  const offersMute = scriptDialog(d) && d.count >= 2;

  // The form takes the keyboard from the page that showed it, then its first place to type.
  useEffect(() => {
    if (d.kind === "file" && d.panel) return;
    if (!getFocusOwner().windowFocused) return;
    let gone = false;
    // The window's keyboard may still be with a native page (this one, or one the focus model
    // has not seen yet): the interface takes it back first, else typing would reach the page.
    void api.focusChrome().catch(() => undefined).then(() => {
      if (gone) return;
      const target = d.kind === "auth" && user ? passwordField.current : (firstField.current ?? form.current?.querySelector<HTMLButtonElement>('button[type="submit"]'));
      target?.focus();
      if (target instanceof HTMLInputElement) target.select();
    });
    return () => {
      gone = true;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = form.current;
    if (!el) return;
    const note = () => (held.current = el.contains(document.activeElement));
    el.addEventListener("focusin", note);
    el.addEventListener("focusout", () => setTimeout(note, 0));
    // The page takes the keyboard back when the form goes while it held it.
    return () => {
      if (held.current) onPageFocusRef.current();
    };
  }, []);

  const send = (answer: DialogAnswer) => {
    if (busy) return;
    setBusy(true);
    void api.answerDialog(tab, d.id, answer).catch(() => setBusy(false));
  };
  const cancel = () => send(scriptDialog(d) && mute ? { accept: false, mute: true } : { accept: false });
  const submit = () => {
    if (d.kind === "file") {
      if (busy) return;
      setBusy(true);
      void api.chooseFiles(tab, d.id).finally(() => setBusy(false)).catch(() => undefined);
      return;
    }
    if (d.kind === "auth") {
      if (!user) {
        userField.current?.focus();
        return;
      }
      send({ accept: true, username: user, password });
      return;
    }
    const answer: DialogAnswer = { accept: true };
    // What the field shows now, whatever the last render saw.
    if (d.kind === "prompt") answer.text = firstField.current?.value ?? text;
    if (mute) answer.mute = true;
    send(answer);
  };

  const box = "absolute left-1/2 top-3 z-30 w-[28rem] max-w-[calc(100%-1.5rem)] -translate-x-1/2 rounded-lg border border-line bg-raised shadow-lg";
  if (d.kind === "file" && d.panel)
    return (
      <div data-native-overlay="clip" data-page-dialog={tab} className={`${box} flex items-center gap-2 px-3 py-2 text-[13px]`}>
        <span className="min-w-0 flex-1 truncate">{`${title} — the file panel is open`}</span>
        <Button size="sm" disabled={busy} onClick={() => send({ accept: false })}>
          Cancel
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void api.chooseFiles(tab, d.id).catch(() => undefined)}>
          Show panel
        </Button>
      </div>
    );
  const field = "h-7 w-full rounded border border-line bg-app px-2 text-[13px] focus:border-accent";
  return (
    <form
      ref={form}
      aria-label={title}
      data-native-overlay="clip"
      data-page-dialog={tab}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      onKeyDown={(e) => {
        // Keys typed into the form stay with it, away from the view's shortcuts.
        e.stopPropagation();
        if (e.key === "Escape") {
          e.preventDefault();
          cancel();
        }
      }}
      className={`${box} flex flex-col gap-2 p-3 text-[13px]`}
    >
      <div className="font-semibold text-fg">{title}</div>
      {d.kind === "auth" && d.message && <div className="select-text break-words text-muted">{`“${d.message}”`}</div>}
      {scriptDialog(d) && d.message && (
        <div data-page-dialog-message="" className="max-h-48 select-text overflow-auto whitespace-pre-wrap break-words text-fg">
          {d.message}
        </div>
      )}
      {d.kind === "prompt" && (
        <input ref={firstField} aria-label="Answer" value={text} onChange={(e) => setText(e.target.value)} className={field} />
      )}
      {d.kind === "auth" && (
        <>
          <label className="flex flex-col gap-1 text-[12px] text-muted">
            User name
            <input
              ref={(el) => {
                userField.current = el;
                firstField.current = el;
              }}
              autoComplete="off"
              value={user}
              onChange={(e) => setUser(e.target.value)}
              className={field}
            />
          </label>
          <label className="flex flex-col gap-1 text-[12px] text-muted">
            Password
            <input ref={passwordField} type="password" autoComplete="off" value={password} onChange={(e) => setPassword(e.target.value)} className={field} />
          </label>
          <div className="text-[12px] text-faint">Kept for this session only — never saved.</div>
          {d.retry && <div className="text-[12px] text-danger">The user name or password was not accepted.</div>}
        </>
      )}
      {d.kind === "file" && <div className="text-muted">{acceptsLine(d)}</div>}
      {offersMute && (
        <label className="flex items-center gap-2 text-[12px] text-muted">
          <input type="checkbox" checked={mute} onChange={(e) => setMute(e.target.checked)} />
          Don't show more dialogs from this page
        </label>
      )}
      <div className="flex justify-end gap-2 pt-1">
        {d.kind !== "alert" && (
          <Button disabled={busy} onClick={cancel}>
            Cancel
          </Button>
        )}
        <Button type="submit" variant="primary" disabled={busy}>
          {d.kind === "auth" ? "Sign in" : d.kind === "file" ? "Choose…" : "OK"}
        </Button>
      </div>
    </form>
  );
}
