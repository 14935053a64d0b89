/**
 * A failure reported by the back end. Its text form is the back end's text
 * alone, so that whatever shows the error shows exactly what the back end said.
 */
export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CommandError";
  }

  override toString(): string {
    return this.message;
  }
}

function jsonText(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    if (typeof text === "string") return text;
  } catch {
    // Cyclic or otherwise unserialisable values fall back to their plain text.
  }
  return String(value);
}

/** Turns whatever a failed command rejected with into the error callers see. */
export function toCommandError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  if (typeof failure === "string") return new CommandError(failure);
  return new CommandError(jsonText(failure));
}

/**
 * A file whose content is not on disk (a placeholder of an online store) fails
 * with a text beginning "dataless" when the caller asked not to download it.
 */
export function isDatalessError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.startsWith("dataless");
}
