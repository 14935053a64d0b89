/**
 * Browser sign-in by device code: the back end asks the host for a short code, this panel
 * shows it with a button that opens the host's verification page, and the back end's poll
 * reports the outcome over the call's channel. Leaving the section cancels a running flow.
 */
import { useEffect, useRef, useState } from "react";
import { Button } from "../../lib/primitives";
import { backend, loadShellCore } from "../../native";
import { pullsClient } from "../client";
import { errorMessage, type Account, type ForgeKind } from "./model";

interface DeviceStart {
  flowId: string;
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  interval: number;
}
type DeviceEvent = { type: "pending" } | { type: "done"; account: Account } | { type: "error"; message: string } | { type: "expired" };

export function useDeviceFlow(onConnected: (message: string) => void, onEnded?: (kind: ForgeKind) => void) {
  const [flow, setFlow] = useState<DeviceStart | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const current = useRef<string | null>(null);

  useEffect(
    () => () => {
      if (current.current) void pullsClient.deviceCancel(current.current).catch(() => undefined);
    },
    [],
  );

  /** Answers whether a code is now waiting for approval (false: the start was refused). */
  const start = async (kind: ForgeKind, host: string, org: string | null): Promise<boolean> => {
    if (current.current) void pullsClient.deviceCancel(current.current).catch(() => undefined);
    setStarting(true);
    setMessage(null);
    setFlow(null);
    try {
      const { Channel } = await loadShellCore();
      let mine: string | null = null;
      const early: DeviceEvent[] = [];
      const handle = (event: DeviceEvent) => {
        if (mine === null) {
          early.push(event);
          return;
        }
        if (current.current !== mine) return;
        if (event.type === "pending") return;
        if (event.type !== "done") onEnded?.(kind);
        current.current = null;
        setFlow(null);
        if (event.type === "done") onConnected(`Connected ${event.account.host} as ${event.account.login}`);
        else if (event.type === "expired") setMessage("The sign-in code expired. Try again.");
        else setMessage(errorMessage(event.message));
      };
      const channel = new Channel((m: unknown) => handle(m as DeviceEvent));
      const started = await pullsClient.deviceStart<DeviceStart>(kind, host, org, channel);
      mine = started.flowId;
      current.current = started.flowId;
      setFlow(started);
      for (const e of early.splice(0)) handle(e);
      return current.current === started.flowId;
    } catch (e) {
      setMessage(errorMessage(e));
      return false;
    } finally {
      setStarting(false);
    }
  };

  return { flow, message, starting, start };
}

export function DevicePanel({ flow }: { flow: DeviceStart }) {
  // A page the desktop could not open (no default browser) is said, with the address to copy.
  const [openFailed, setOpenFailed] = useState<string | null>(null);
  let host = flow.verificationUri;
  try {
    host = new URL(flow.verificationUri).host;
  } catch {
    /* shown as given */
  }
  return (
    <div data-testid="device-code" className="mt-2 rounded border border-border p-3">
      <p className="text-xs text-fg">{`Enter this code on ${host}:`}</p>
      <p data-testid="device-user-code" className="my-2 font-mono text-xl tracking-[0.3em] text-fg">{flow.userCode}</p>
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" onClick={() => void navigator.clipboard?.writeText(flow.userCode)}>Copy code</Button>
        <Button size="sm" onClick={() => {
          setOpenFailed(null);
          void backend.openUrl(flow.verificationUri).catch((e) => setOpenFailed(`${errorMessage(e)}: ${flow.verificationUri}`));
        }}>{`Open ${host}`}</Button>
        <span className="text-xs text-muted">Waiting for approval…</span>
      </div>
      {openFailed && <p role="alert" data-testid="device-open-failed" className="mt-2 text-xs text-danger select-text">{openFailed}</p>}
    </div>
  );
}
