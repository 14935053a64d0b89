/** The bars a web-app view shows above its page: an agent asking the user for a step, and a passkey request this engine could not carry out. */
import { useState } from "react";
import { Button } from "../lib/primitives";
import { browserParts } from "../browser";
import { errorText, toast } from "../shell/stores/ui";
import { hostOf } from "./urls";

interface HandoffTab {
  id: string;
  agent?: { by?: string; handoff?: string };
}

/** "{agent} needs you: …" with Done and Not now; answering lets the page take the keyboard again. */
export function HandoffBar({ tab, answer, onAnswered }: { tab: HandoffTab; answer: (id: string, done: boolean) => Promise<void>; onAnswered: () => void }) {
  const [busy, setBusy] = useState(false);
  const request = tab.agent?.handoff;
  if (!request) return null;
  const reply = (done: boolean) => {
    setBusy(true);
    onAnswered();
    void answer(tab.id, done)
      .catch((f: unknown) => toast(errorText(f), "error"))
      .finally(() => setBusy(false));
  };
  return (
    <div data-webapp-handoff="" role="status" className="flex shrink-0 items-center gap-2 border-b border-line bg-accent/10 px-3 py-1.5 text-[12.5px]">
      <span className="min-w-0 flex-1 truncate text-fg">{`${tab.agent?.by || "An agent"} needs you: ${request}`}</span>
      <Button size="sm" variant="primary" disabled={busy} onClick={() => reply(true)}>Done</Button>
      <button type="button" disabled={busy} onClick={() => reply(false)} className="rounded px-1.5 text-[11.5px] text-muted hover:bg-hover disabled:opacity-40">Not now</button>
    </div>
  );
}

export interface PasskeyNotice {
  origin: string;
  op: string;
  browser?: string | null;
  at?: number;
}

export function passkeyText(n: PasskeyNotice): string {
  const what = n.op === "create" ? "to add a passkey" : "for a passkey or security key";
  return `${hostOf(n.origin)} asked ${what}. kivo can't use passkeys yet — choose another way to sign in${n.browser ? `, or open this page in ${n.browser}` : ""}.`;
}

/** Why the page's passkey sign-in failed, with the way to another browser when one is named; a failed answer leaves the bar. */
export function PasskeyBar({ tab, notice, onAnswered }: { tab: string; notice: PasskeyNotice; onAnswered: () => void }) {
  // Answered: gone at once; the tab's next record drops the notice, a new notice brings the bar back.
  const [answered, setAnswered] = useState<number | null>(null);
  if (answered !== null && answered === (notice.at ?? 0)) return null;
  const answer = (open: boolean) => {
    onAnswered();
    void browserParts()
      .then((b) => b.browserApi().answerPasskey(tab, open))
      .then(
      () => setAnswered(notice.at ?? 0),
      (f: unknown) => toast(errorText(f), "error"),
    );
  };
  return (
    <div data-webapp-passkey="" role="status" className="flex shrink-0 items-center gap-2 border-b border-line bg-warning/10 px-3 py-1.5 text-[12.5px]">
      <span className="min-w-0 flex-1 text-fg">{passkeyText(notice)}</span>
      {notice.browser && <Button size="sm" onClick={() => answer(true)}>{`Open in ${notice.browser}`}</Button>}
      <button type="button" aria-label="Close" onClick={() => answer(false)} className="inline-flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-hover">×</button>
    </div>
  );
}
