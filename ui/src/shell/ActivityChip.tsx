/** The "agent is acting now" chip: who, what and on what, in three tiny lines. */
import type { ChipFace } from "./stores/activity";

export function ActivityChip({ face }: { face: ChipFace }) {
  const state = face.dim ? "last" : "now";
  return (
    <div
      data-activity-chip={state}
      title={`${face.name} ${face.verb} ${face.target}`.trim()}
      className="flex items-stretch gap-1 text-[9px] leading-[11px]"
      style={{ opacity: face.dim ? 0.6 : 1 }}
    >
      <span aria-hidden className="w-[3px] rounded-sm" style={{ background: face.color ?? "rgb(var(--accent))" }} />
      <span className="flex min-w-0 flex-col">
        <span className="truncate font-semibold">
          {face.name}
          {face.more > 0 ? ` +${face.more}` : ""}
        </span>
        <span className="truncate text-muted">{face.verb}</span>
        <span className="truncate text-muted">{face.target}</span>
      </span>
    </div>
  );
}
