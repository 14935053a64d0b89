/** The dock's update chip: what the updater has for this copy, one click from its next step. */
import { chipOf, restartToUpdate, updates, useUpdates } from "../client";
import { ArrowDownToLineIcon, RefreshIcon } from "./icons";

export function UpdateChip() {
  const status = useUpdates((s) => s.status);
  const chip = chipOf(status);
  if (!status || !chip) return null;
  const restart = chip.action === "restart";
  const onClick = () => {
    if (chip.action === "restart") void restartToUpdate();
    else if (chip.action === "download") void updates.download().catch(() => {});
    else if (status.whenIdle) void updates.cancelIdle().catch(() => {});
  };
  const tip = status.whenIdle ? `${chip.label} · click to cancel` : chip.label;
  return (
    <button
      type="button"
      data-update-chip={status.phase}
      aria-label={chip.label}
      aria-disabled={chip.action === "none" ? true : undefined}
      title={tip}
      onClick={onClick}
      className={`relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full hover:bg-hover ${restart ? "text-accent" : "text-muted"}`}
    >
      <span className={status.phase === "downloading" ? "kivo-breathe flex" : "flex"}>
        {restart ? <RefreshIcon size={18} /> : <ArrowDownToLineIcon size={18} />}
      </span>
      {restart && <span aria-hidden className="absolute top-1 right-1 h-2 w-2 rounded-full bg-accent" />}
    </button>
  );
}
