/** A sessions source for tests: no terminals unless given, the terminal area's statuses and tones. */
import type { SessionsSource, TerminalTab } from "../shell/slots/contracts";

const LOOK = ["needs-input", "error", "unseen"];

export function fakeSessions(overrides: Partial<SessionsSource> = {}): SessionsSource {
  return {
    getState: () => ({ tabs: {} as Record<string, TerminalTab>, order: [] }),
    subscribe: () => () => {},
    title: (tab) => tab.program ?? "",
    needsLook: (activity) => LOOK.includes(activity ?? ""),
    lookTone: (activities) => (activities.includes("needs-input") ? "warning" : activities.includes("error") ? "danger" : "info"),
    isAgent: (program) => program === "claude",
    close: () => {},
    reveal: () => {},
    typeInto: () => false,
    askToCloseWindow: async () => false,
    ...overrides,
  };
}
