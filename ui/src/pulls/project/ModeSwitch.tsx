/**
 * The two modes of the pull-requests column: the current project's side, and the review
 * inbox with the count of pull requests waiting for the user's review.
 */
import { useEffect } from "react";
import { refreshInbox, useInbox } from "../inbox/store";

export function ModeSwitch({ name, mode, onMode }: { name: string; mode: "inbox" | "project"; onMode: (m: "inbox" | "project") => void }) {
  const waiting = useInbox((s) => s.inbox?.sections.find((x) => x.id === "needsReview")?.total ?? 0);
  // The badge needs an inbox even while the project side is shown.
  useEffect(() => {
    if (!useInbox.getState().inbox) void refreshInbox();
  }, []);
  const tab = (m: "inbox" | "project", label: React.ReactNode) => (
    <button type="button" role="tab" data-pulls-mode={m} aria-selected={mode === m} onClick={() => onMode(m)}
      className={`flex min-w-0 items-center gap-1 rounded px-2 py-0.5 ${mode === m ? "bg-selected" : "hover:bg-hover"}`}>
      {label}
    </button>
  );
  return (
    <div role="tablist" aria-label="Pull requests" className="mx-2 mt-2 flex gap-1 text-xs">
      {tab("project", <span className="truncate">{name}</span>)}
      {tab(
        "inbox",
        <>
          Review inbox
          {waiting > 0 && <span data-pulls-mode-badge className="rounded-full bg-accent px-1.5 text-[10px] text-white">{waiting}</span>}
        </>,
      )}
    </div>
  );
}
