/** The file target a files view shows for a project, and its focus key. */
export interface FileTarget {
  kind: "file";
  root: string;
  path: string;
  canvas: string | null;
}

export const focusKey = (t: { root: string; path: string }) => `file:${t.root}:${t.path}`;
