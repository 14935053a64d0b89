/** The dock's update chip: what the updater has for this copy, one click from its next step. */
import { useRef, useState } from "react";
import { showsFocusRing } from "../../lib/focusRing";
import { DockTip } from "../../shell/commands/Dock";
import { chipOf, restartToUpdate, updates, useUpdates } from "../client";
import { ArrowDownToLineIcon, RefreshIcon } from "./icons";

export function UpdateChip() {
  const status = useUpdates((s) => s.status);
  const ref = useRef<HTMLButtonElement>(null);
  const [hovered, setHovered] = useState(false);
  const [ringFocus, setRingFocus] = useState(false);
  const chip = chipOf(status);
  if (!status || !chip) return null;
  const restart = chip.action === "restart";
  const onClick = () => {
    if (chip.action === "restart") void restartToUpdate();
    else if (chip.action === "download") void updates.download().catch(() => {});
    else if (status.whenIdle) void updates.cancelIdle().catch(() => {});
  };
  return (
    <button
      ref={ref}
      type="button"
      data-update-chip={status.phase}
      aria-label={chip.label}
      aria-disabled={chip.action === "none" ? true : undefined}
      onClick={onClick}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={(e) => setRingFocus(showsFocusRing(e.currentTarget))}
      onBlur={() => setRingFocus(false)}
      className={`relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full hover:bg-hover ${restart ? "text-accent" : "text-muted"}`}
    >
      <span className={status.phase === "downloading" ? "kivo-breathe flex" : "flex"}>
        {restart ? <RefreshIcon size={18} /> : <ArrowDownToLineIcon size={18} />}
      </span>
      {restart && <span aria-hidden className="absolute top-1 right-1 h-2 w-2 rounded-full bg-accent" />}
      {(hovered || ringFocus) && ref.current && (
        <DockTip anchor={ref.current} text={chip.label} faint={status.whenIdle ? "· click to cancel" : null} />
      )}
    </button>
  );
}
