/** The outline and pill over a view an agent is working on, on the stage or in the side panel. */
import { useAgentMarks } from "./agentMarks";

/** It takes no pointer input; `left` puts the pill in the bottom-left corner (boards keep their tools on the right). */
export function AgentMarkOverlay({ id, left }: { id: string; left: boolean }) {
  const mark = useAgentMarks((s) => s.marks[id]);
  if (!mark) return null;
  return (
    <div
      data-agent-mark={mark.name}
      aria-hidden
      className="pointer-events-none absolute inset-0 rounded-[inherit]"
      style={{ zIndex: 30, boxShadow: `inset 0 0 0 1.5px ${mark.color}` }}
    >
      <div
        data-agent-tag={left ? "left" : "right"}
        className="absolute bottom-2 flex max-w-[70%] items-center gap-1.5 rounded-full border border-line bg-panel px-2 py-0.5 text-[11px] text-fg"
        style={left ? { left: 8 } : { right: 8 }}
      >
        <span className="inline-block h-2 w-2 shrink-0 rounded-full" style={{ background: mark.color }} />
        <span className="truncate">{`${mark.short} · ${mark.verb}`}</span>
      </div>
    </div>
  );
}
