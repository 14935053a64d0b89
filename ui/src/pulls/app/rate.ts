/**
 * The code hosts' rate limits as this window last heard of them: per account, the time until
 * which the host asked to be left alone. A conditional refresh of a pull request skips its turn
 * while its account is held, so a limited host is not asked again before it resets; whatever
 * the user asks for explicitly still goes out and may refresh the time.
 */
import type { InboxAccountStatus } from "../client";
import { parseForgeError } from "../model";
import { noteRate, rateLimited, usePulls } from "../store";

export { noteRate, rateLimited };

/** After an inbox: an account read without error is free again, one refused for its rate is held. */
export function noteInboxRates(accounts: InboxAccountStatus[], now = Date.now()): void {
  usePulls.setState((s) => {
    const until = { ...s.rateUntil };
    for (const a of accounts) {
      if (!a.error) {
        delete until[a.accountId];
        continue;
      }
      const e = parseForgeError(a.error, now);
      if (e.code === "rate" && e.resetAt !== undefined) until[a.accountId] = e.resetAt;
    }
    return { rateUntil: until };
  });
}

/** Hours and minutes of a time, in the user's locale. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}
