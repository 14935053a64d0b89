import type { ChannelRef, KivoInternals } from "./internals";

/** The shell's internals; fails when the page does not run inside the shell. */
export function internals(): KivoInternals {
  const found = typeof window === "undefined" ? undefined : window.__KIVO_INTERNALS__;
  if (!found) throw new Error("The desktop shell's internals are missing on this page");
  return found;
}

/**
 * A per-call stream from the back end. The command that feeds it receives the
 * channel as one of its arguments; messages reach `onmessage` in order.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = internals().transformCallback((message) => this.onmessage(message as T));
  }

  /** Stops delivery; messages that arrive later are dropped by the shell. */
  close(): void {
    internals().unregisterCallback(this.id);
  }

  toJSON(): ChannelRef {
    return { __channel: this.id };
  }
}

// The shell's transport does not call toJSON, so channels are turned into
// their plain reference here before the arguments leave the page.
function toWire(args: object | ArrayBuffer | Uint8Array | undefined): object | ArrayBuffer | Uint8Array | undefined {
  if (!args || args instanceof ArrayBuffer || args instanceof Uint8Array || Array.isArray(args)) return args;
  let out: Record<string, unknown> | undefined;
  for (const [key, value] of Object.entries(args)) {
    if (value instanceof Channel) {
      out ??= { ...(args as Record<string, unknown>) };
      out[key] = value.toJSON();
    }
  }
  return out ?? args;
}

export function invoke<T = unknown>(cmd: string, args?: object | ArrayBuffer | Uint8Array): Promise<T> {
  return internals().invoke(cmd, toWire(args)) as Promise<T>;
}
