import type { KivoEvent, KivoInternals } from "../shell/internals";

export interface Call {
  cmd: string;
  args: unknown;
}

export interface FakeShellOptions {
  /** The window label in the metadata; `null` leaves the metadata out. */
  label?: string | null;
  /** Answers a command; a thrown value or rejected promise is the failure. */
  answer?: (cmd: string, args: any) => unknown;
}

/**
 * A stand-in for the object the desktop shell injects, recording every call
 * and delivering events and channel messages the way the shell does.
 */
export function installFakeShell(options: FakeShellOptions = {}) {
  const calls: Call[] = [];
  const emitted: { label: string | null; event: string; payload: unknown }[] = [];
  const listeners = new Map<number, { event: string; handler: (e: KivoEvent) => void }>();
  const callbacks = new Map<number, (message: unknown) => void>();
  let nextId = 1;
  const label = options.label === undefined ? "main" : options.label;

  const deliver = (event: string, payload: unknown) => {
    for (const { event: name, handler } of [...listeners.values()]) {
      if (name === event) handler({ event, payload });
    }
  };

  const internals: KivoInternals = {
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      return options.answer ? options.answer(cmd, args) : null;
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    async emit(event, payload) {
      emitted.push({ label: null, event, payload });
      deliver(event, payload);
    },
    async emitTo(target, event, payload) {
      emitted.push({ label: target, event, payload });
      if (target === label) deliver(event, payload);
    },
    ...(label === null ? {} : { metadata: { currentWindow: { label } } }),
  } as KivoInternals;

  window.__KIVO_INTERNALS__ = Object.freeze(internals);

  return {
    internals,
    calls,
    emitted,
    /** Sends an application event from the back end. */
    deliver,
    /** Sends one message on a per-call channel. */
    send(channel: number, message: unknown) {
      callbacks.get(channel)?.(message);
    },
    listenerCount: () => listeners.size,
    channelCount: () => callbacks.size,
  };
}

export function removeFakeShell(): void {
  delete window.__KIVO_INTERNALS__;
  delete window.__KIVO_HEADLESS__;
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
