/**
 * The connected accounts as the account list last answered them: the link handler recognises
 * their hosts. Kept apart from the client and the link handler, which both read it.
 */

export interface LinkAccount {
  kind: string;
  host: string;
}

let accounts: readonly LinkAccount[] = [];
let askedAt = 0;

/** Keeps the accounts the link handler recognises; every answer of the account list passes here. */
export function noteAccounts(list: unknown): void {
  if (!Array.isArray(list)) return;
  accounts = list.filter((a): a is LinkAccount => !!a && typeof a.kind === "string" && typeof a.host === "string");
  askedAt = Date.now();
}

export function knownAccounts(): readonly LinkAccount[] {
  return accounts;
}

/** When the list was last answered, or last asked for. */
export function accountsAskedAt(): number {
  return askedAt;
}

export function markAccountsAsked(): void {
  askedAt = Date.now();
}
