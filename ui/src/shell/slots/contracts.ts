// Shapes that one area answers and another reads through a slot.

/** A terminal tab as the other areas see it. */
export interface TerminalTab {
  id: string;
  workspace?: string | null;
  root?: string | null;
  status?: string;
  activity?: string | null;
  program?: string | null;
  ptyId?: string | null;
}

/** The terminals of this window, followed live. */
export interface SessionsSource {
  getState(): { tabs: Record<string, TerminalTab>; order: string[] };
  subscribe(listener: () => void): () => void;
  isAgent?(program: string): boolean;
  reveal?(tab: TerminalTab): void;
  close?(tab: TerminalTab): void;
  title?(tab: TerminalTab): string;
  /** Pastes text into the terminal view `instance` (the focused one when empty), Enter after it when asked, and focuses it; false when there is none. */
  typeInto?(instance: string, text: string, enter: boolean): boolean;
  /** The names of the programs the back end's matching terminal sessions run ("" when unknown). */
  busyPrograms?(filter: { root?: string; window?: string; workspace?: string }): Promise<string[]>;
}

/** A browser profile as a workspace names it. */
export interface BrowserProfile {
  id: string;
  name: string;
  color: string;
}

export interface ProfileList {
  profiles: BrowserProfile[];
  defaultProfile: string | null;
  /** How many more profiles may be created. */
  room: number;
}

export interface BrowserProfilesSource {
  list(): Promise<ProfileList>;
  create(name: string, color: string): Promise<{ id: string }>;
}


/** A terminal tab as an agent's call names its caller. */
export type CallerTab = { id: string; root: string | null; workspace: string | null };

/** An unsaved (untitled) buffer as the palette lists it. */
export interface UnsavedBuffer {
  id: string;
  name: string;
  text: string;
  updatedAt: number;
}

/** The window's untitled buffers as the shell reads them. */
export interface UnsavedBuffers {
  /** Reads the buffers and follows the other windows' changes from then on. */
  load(): Promise<unknown>;
  /** The buffers, oldest first. */
  list(): UnsavedBuffer[];
  /** A React hook whose answer changes whenever the buffers do. */
  useChanges(): unknown;
  /** Shows the buffer in a files view. */
  show(id: string): void;
}
