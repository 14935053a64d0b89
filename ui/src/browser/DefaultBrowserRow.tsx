/**
 * The default-browser row: whether kivo is the browser other apps open links with, and the way
 * to make it so. "Browser & links" and "Default apps" show this one row.
 */
import { Button } from "../lib/primitives";
import { SettingsRow } from "../lib/SettingsRow";
import type { DefaultStatus } from "./api";
import { defaultStatusTexts, useDefaultStatus } from "./defaultOffer";

/** "Default" with a check mark once kivo is the default browser, else the button that asks to make it so. */
export function DefaultStatusChip({ status, busy, make }: { status: DefaultStatus | null; busy: boolean; make: () => Promise<boolean> }) {
  if (status?.isDefault)
    return (
      <span data-default-chip className="inline-flex items-center gap-1 text-xs font-medium text-fg">
        <span aria-hidden>✓</span>Default
      </span>
    );
  return (
    <Button size="sm" data-default-chip disabled={busy || !status?.supported} onClick={() => void make()}>
      Make default
    </Button>
  );
}

/**
 * The row under its id in the section. `titleUnlessDefault` names the row while kivo is not the
 * default browser, for a section that lists the apps links and files go to; once it is the
 * default, the row's own title says so.
 */
export function DefaultBrowserRow({ id = "default-browser", titleUnlessDefault }: { id?: string; titleUnlessDefault?: string }) {
  const { status, busy, loaded, make } = useDefaultStatus();
  if (!loaded) return null;
  const words = defaultStatusTexts(status);
  const title = status?.isDefault ? words.title : (titleUnlessDefault ?? words.title);
  return (
    <SettingsRow id={id} title={title} hint={words.hint}>
      <DefaultStatusChip status={status} busy={busy} make={make} />
    </SettingsRow>
  );
}
