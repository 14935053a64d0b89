/** Git-ignored paths as the project store lists them. */
import { useProjects } from "../shell/stores/projects";

/** Whether the project store marks the path, or a folder above it, as git-ignored. */
export function isIgnoredPath(root: string, path: string): boolean {
  const files = useProjects.getState().items[root]?.files;
  if (!files) return false;
  const byPath = new Map(files.map((e) => [e.path, e]));
  for (let p = path; p !== ""; p = p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "") if (byPath.get(p)?.ignored) return true;
  return false;
}
