let home: string | null = null;

/** Removes trailing slashes; the root folder "/" stays as it is. */
export function trimTrailingSlashes(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" && path.startsWith("/") ? "/" : trimmed;
}

/** The user's home folder as the back end reported it at boot, or null before that. */
export function homeDir(): string | null {
  return home;
}

export function setHomeDir(path: string | null): void {
  home = path === null ? null : trimTrailingSlashes(path);
}
