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

/** The tone of a terminal that needs a look. */
export type LookTone = "warning" | "danger" | "info";

/** The terminals of this window, followed live. */
export interface SessionsSource {
  /** `workspace`: the workspace whose terminals the window shows ("" or absent: none). */
  getState(): { tabs: Record<string, TerminalTab>; order: string[]; workspace?: string };
  subscribe(listener: () => void): () => void;
  /** The tab's title as its tab shows it. */
  title(tab: TerminalTab): string;
  /** Whether a terminal status (a tab's `activity`) needs a look. */
  needsLook(activity: string | null | undefined): boolean;
  /** The tone of the most urgent of these statuses. */
  lookTone(activities: readonly (string | null | undefined)[]): LookTone;
  /** Whether a program is a coding agent. */
  isAgent(program: string): boolean;
  close(tab: TerminalTab): void;
  reveal(tab: TerminalTab): void;
  /** Pastes text into the terminal view `instance` (the focused one when empty), Enter after it when asked, and focuses it; false when there is none. */
  typeInto(instance: string, text: string, enter: boolean): boolean;
  /** Asks before the window closes while its terminals run; answers whether it asked (confirming calls `onConfirm`). */
  askToCloseWindow(onConfirm: () => void): Promise<boolean>;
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
