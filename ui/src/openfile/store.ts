/** The loose files this window shows over its stage: files outside every open project. */
import { create } from "zustand";

export interface LooseFile {
  /** The parent folder. */
  root: string;
  /** The file name. */
  path: string;
  /** The absolute path, which names the entry. */
  abs: string;
}

interface OpenedFilesState {
  files: LooseFile[];
  shown: string | null;
  show(entry: LooseFile): void;
  select(abs: string): void;
  close(abs: string): void;
}

export const useOpenedFiles = create<OpenedFilesState>()((set) => ({
  files: [],
  shown: null,
  show: (entry) =>
    set((s) => ({ files: s.files.some((f) => f.abs === entry.abs) ? s.files : [...s.files, entry], shown: entry.abs })),
  select: (abs) => set({ shown: abs }),
  close: (abs) =>
    set((s) => {
      const files = s.files.filter((f) => f.abs !== abs);
      const shown = s.shown === abs ? (files.at(-1)?.abs ?? null) : s.shown;
      return { files, shown };
    }),
}));

/** The key under which the viewer keeps a loose file's preferences. */
export function looseViewKey(abs: string): string {
  return `loose|${abs}`;
}
