// What the host fills into the page-world script before adding it to a tab. Read through an
// object, so that the bundler keeps the placeholder's text where the host looks for it.
const PLACES: Record<string, unknown> = { passkeys: "__KIVO_PASSKEYS__", nonce: "__KIVO_NONCE__" };

/** "observe" switches the passkey watch on; anything else leaves the page's own methods alone. */
export const PASSKEYS_TEXT = String(PLACES.passkeys);

/** The tab's nonce: a call into this world that does not carry it is denied. */
export const NONCE_TEXT = String(PLACES.nonce);
