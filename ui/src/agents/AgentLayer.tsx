/**
 * The confirmation cards: each open question of an agent call, top right,
 * oldest first. No button takes the keyboard focus and a press on a card does
 * not move it, so typing never answers a question: only a click does.
 */
import { useAgentUi, type Confirmation } from "./store";

const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

function who(c: Confirmation) {
  if (!c.origin) return <span>{c.caller}</span>;
  if (c.client) {
    return (
      <span>
        “{c.client}” <span title="The client sent this name itself; kivo cannot verify it.">(name reported by the client)</span> · {c.origin}
      </span>
    );
  }
  return <span>Unnamed client · {c.origin}</span>;
}

function Card({ c }: { c: Confirmation }) {
  const answer = useAgentUi((s) => s.answer);
  const session = !!c.sessionKey && !!c.allowKey;
  const sessionLabel = c.allowHint && !c.allowHint.startsWith("Allow exactly") ? "Allow for session (this agent terminal)" : "Allow for session (this exact request)";
  return (
    <div role="alertdialog" aria-label={c.title} className="kivo-agent-card" data-action={c.action} onMouseDown={keepFocus}
      style={{ background: "rgb(var(--raised))", color: "rgb(var(--fg))", border: "1px solid rgb(var(--line))", borderRadius: 8, padding: 12, boxShadow: "0 4px 16px rgba(0,0,0,.25)" }}>
      <div style={{ fontWeight: 600 }}>
        <span aria-hidden="true" style={{ display: "inline-block", width: 16, height: 16, lineHeight: "16px", textAlign: "center", borderRadius: 8, background: "rgb(var(--warning))", color: "rgb(var(--warning-fg))", fontSize: 11, marginRight: 6 }}>!</span>
        {c.title}
      </div>
      {c.reason && <div style={{ color: "rgb(var(--warning))", marginTop: 4 }}>Asked because it {c.reason}.</div>}
      <div style={{ fontSize: 12, marginTop: 4 }}>{who(c)}</div>
      {c.detail && <pre style={{ fontSize: 11, maxHeight: 120, overflow: "auto", margin: "6px 0 0" }}>{c.detail}</pre>}
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 6, marginTop: 8 }}>
        <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={() => answer(c.id, "deny")}>Deny</button>
        {session && (
          <button type="button" tabIndex={-1} title={c.allowHint} onMouseDown={keepFocus} onClick={() => answer(c.id, "always")}>{sessionLabel}</button>
        )}
        <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={() => answer(c.id, "allow")}>Allow</button>
      </div>
    </div>
  );
}

export function AgentLayer() {
  const confirmations = useAgentUi((s) => s.confirmations);
  return (
    <div aria-live="polite" style={{ position: "fixed", top: 12, right: 12, width: 380, maxWidth: "calc(100vw - 24px)", display: "flex", flexDirection: "column", gap: 8, zIndex: 10000 }}>
      {confirmations.map((c) => (
        <Card key={c.id} c={c} />
      ))}
    </div>
  );
}
