/** The inline row that names a new file or folder in the tree. */
import { useEffect, useRef, useState } from "react";
import { toast } from "../../shell/stores/ui";
import { createProjectFile, createProjectFolder, inFolder, NewFileError } from "../newFile";

export interface PendingCreate {
  root: string;
  folder: string;
  kind: "file" | "folder";
}

export default function NewEntryRow({ pending, indent, onDone, onCreated }: { pending: PendingCreate; indent: number; onDone: () => void; onCreated: (path: string) => void }) {
  const [error, setError] = useState<string | null>(null);
  const [value, setValue] = useState("");
  const busy = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  // Started from the header, the row may be far down a long tree: it is brought into sight.
  useEffect(() => {
    input.current?.focus();
    input.current?.scrollIntoView?.({ block: "nearest" });
  }, []);

  const submit = async (quiet: boolean) => {
    if (busy.current) return;
    const text = value;
    if (text.trim() === "") return onDone();
    busy.current = true;
    const path = inFolder(pending.folder, text);
    try {
      if (pending.kind === "file") {
        const made = await createProjectFile(pending.root, path);
        onDone();
        if (!quiet) onCreated(made.path);
      } else {
        await createProjectFolder(pending.root, path);
        onDone();
      }
    } catch (e) {
      const message = e instanceof NewFileError || e instanceof Error ? e.message : String(e);
      if (quiet) {
        toast(message, "error");
        onDone();
      } else setError(message);
    } finally {
      busy.current = false;
    }
  };

  const label = pending.kind === "file" ? "New file name" : "New folder name";
  return (
    <div className="py-px pr-2" style={{ paddingLeft: indent }} data-testid="new-entry-row">
      <input
        ref={input}
        aria-label={label}
        aria-invalid={error !== null}
        placeholder={pending.kind === "file" ? "name.ext or folder/name.ext" : "folder or folder/sub"}
        value={value}
        className={`w-full rounded border px-1 text-sm ${error ? "border-red-500" : "border-blue-500"}`}
        onChange={(e) => {
          setValue(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") void submit(false);
          else if (e.key === "Escape") onDone();
        }}
        onBlur={() => {
          if (document.hasFocus()) void submit(true);
        }}
      />
      {error ? (
        <div role="alert" className="px-1 text-xs text-red-600">
          {error}
        </div>
      ) : null}
    </div>
  );
}
