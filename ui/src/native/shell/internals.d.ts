/**
 * The object the desktop shell injects into the top frame of every
 * application window before the page's own scripts run. It is frozen and is
 * the page's only way to the back end; the modules beside this file are its
 * only users.
 */
export interface KivoEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The argument value by which a per-call channel travels with a command. */
export interface ChannelRef {
  __channel: number;
}

export interface KivoInternals {
  /**
   * Resolves with the JSON answer, or with an ArrayBuffer for byte answers;
   * rejects with the back end's failure (normally a string).
   */
  invoke(cmd: string, args?: object | ArrayBuffer | Uint8Array): Promise<unknown>;
  /** Registers a channel handler; the returned id goes into a `ChannelRef`. */
  transformCallback(fn: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
  /** Application events sent to every window or to this one. */
  listen(event: string, handler: (e: KivoEvent) => void): number;
  unlisten(id: number): void;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  readonly metadata: { readonly currentWindow: { readonly label: string } };
}

declare global {
  interface Window {
    __KIVO_INTERNALS__?: KivoInternals;
    /** Set, read-only, in every page of a headless run. */
    __KIVO_HEADLESS__?: boolean;
  }
}
