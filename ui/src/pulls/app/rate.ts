/**
 * The code hosts' rate limits as this window last heard of them: per account, the time until
 * which the host asked to be left alone. A conditional refresh of a pull request skips its turn
 * while its account is held, so a limited host is not asked again before it resets; whatever
 * the user asks for explicitly still goes out and may refresh the time.
 */
import { create } from "zustand";
import type { InboxAccountStatus } from "../client";
import { parseForgeError, type ForgeError } from "../model";

interface RateLimits {
  /** Account id → epoch milliseconds until which its host is rate-limited. */
  until: Record<string, number>;
}

export const useRateLimits = create<RateLimits>(() => ({ until: {} }));

/** The time until which the account is rate-limited, or null when it is not (any more). */
export function rateLimited(accountId: string | null | undefined, now = Date.now()): number | null {
  if (!accountId) return null;
  const at = useRateLimits.getState().until[accountId];
  return at !== undefined && at > now ? at : null;
}

/** Records the reset time a failure names, when it is a rate limit of a known account. */
export function noteRate(accountId: string | null | undefined, error: ForgeError): void {
  if (!accountId || error.code !== "rate" || error.resetAt === undefined) return;
  const at = error.resetAt;
  useRateLimits.setState((s) => ({ until: { ...s.until, [accountId]: at } }));
}

/** After an inbox: an account read without error is free again, one refused for its rate is held. */
export function noteInboxRates(accounts: InboxAccountStatus[], now = Date.now()): void {
  useRateLimits.setState((s) => {
    const until = { ...s.until };
    for (const a of accounts) {
      if (!a.error) {
        delete until[a.accountId];
        continue;
      }
      const e = parseForgeError(a.error, now);
      if (e.code === "rate" && e.resetAt !== undefined) until[a.accountId] = e.resetAt;
    }
    return { until };
  });
}

/** Hours and minutes of a time, in the user's locale. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}
