/**
 * What a pane shows instead of a file it cannot show: the file's symbol and
 * name, "File not found" when it is gone (else the reason), and a way to open
 * it in the user's editor all the same.
 */
import { openInUserEditor } from "../rowActions";

export const FILE_NOT_FOUND = "File not found";

export interface FilePlaceholderProps {
  root: string;
  path: string;
  /** The file is gone: the text is "File not found" in the danger colour. */
  missing?: boolean;
  /** Otherwise the reason shown. */
  message?: string;
}

export default function FilePlaceholder({ root, path, missing = false, message }: FilePlaceholderProps) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return (
    <div data-testid="file-placeholder" data-missing={missing ? "" : undefined} className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center text-sm">
      <svg aria-hidden="true" width="32" height="40" viewBox="0 0 32 40" className="text-muted" fill="none" stroke="currentColor" strokeWidth="1.5">
        <path d="M4 2h16l8 8v28H4z" />
        <path d="M20 2v8h8" />
      </svg>
      <div className="max-w-full truncate font-medium" title={path}>
        {name}
      </div>
      <div data-testid="file-placeholder-text" style={{ color: missing ? "rgb(var(--danger))" : "rgb(var(--muted))" }}>
        {missing ? FILE_NOT_FOUND : message}
      </div>
      <button type="button" className="rounded border border-black/10 px-2 py-1 hover:bg-black/5" onClick={() => void openInUserEditor(root, path)}>
        Open in editor
      </button>
    </div>
  );
}
