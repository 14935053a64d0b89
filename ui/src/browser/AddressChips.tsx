/**
 * The address box's status chips for what a tab pretends to be: its emulation (offline, a
 * colour scheme, motion, print media, a user agent, a pixel ratio) and the device size its
 * view frames the page in. Each chip ends what it names, so a tab never stays emulated unseen.
 */
import { useEffect, useRef, type ReactNode } from "react";
import { errorText, toast } from "../shell/stores/ui";
import { DEVICE_PRESETS, userAgentLabel } from "./bookmarks";
import { pageTools } from "./pagetools";

/** The words of a tab's emulation, joined with " · ", or null when it emulates nothing shown here. */
export function emulationText(e: Record<string, unknown> | null | undefined): string | null {
  if (!e) return null;
  const parts: string[] = [];
  if (e.offline === true) parts.push("Offline");
  if (e.colorScheme === "dark") parts.push("Dark");
  else if (e.colorScheme === "light") parts.push("Light");
  if (e.reducedMotion === "reduce") parts.push("Reduced motion");
  else if (e.reducedMotion === "no-preference") parts.push("Full motion");
  if (e.media === "print") parts.push("Print media");
  if (typeof e.userAgent === "string" && e.userAgent && e.userAgent !== "default") {
    const label = userAgentLabel(e.userAgent);
    parts.push(label === "Custom" ? "Custom user agent" : label);
  }
  if (typeof e.deviceScaleFactor === "number" && e.deviceScaleFactor > 0) parts.push(`${e.deviceScaleFactor}×`);
  return parts.length ? parts.join(" · ") : null;
}

/** The device chip's text for a view's device preset id, or null when the page fills the view. */
export function deviceText(device: string | null | undefined): string | null {
  const preset = device ? DEVICE_PRESETS.find((p) => p.id === device) : undefined;
  return preset ? `${preset.label} · ${preset.width}×${preset.height}` : null;
}

/** A chip of the address box. A chip goes away with what it ends; when it held the keyboard
 *  then, the keyboard moves to the address field beside it rather than to nowhere, where the
 *  view's keys (Ctrl+L, Ctrl+T…) would no longer reach the Browser. */
export function AddressChip({ keysTo, children, ...props }: { keysTo: () => HTMLElement | null; children: ReactNode } & React.ButtonHTMLAttributes<HTMLButtonElement> & Record<`data-${string}`, string>) {
  const held = useRef(false);
  const target = useRef(keysTo);
  target.current = keysTo;
  useEffect(
    () => () => {
      const now = document.activeElement;
      if (held.current && (!now || now === document.body)) target.current()?.focus();
    },
    [],
  );
  return (
    <button type="button" {...props} onFocus={() => (held.current = true)} onBlur={() => (held.current = false)}>
      {children}
    </button>
  );
}

export function AddressChips({ tab, emulation, device, onDeviceReset, keysTo }: { tab: string | null; emulation: Record<string, unknown> | null | undefined; device: string | null | undefined; onDeviceReset: () => void; keysTo: () => HTMLElement | null }) {
  const text = tab ? emulationText(emulation) : null;
  const size = deviceText(device);
  const offline = emulation?.offline === true;
  return (
    <>
      {text && tab && (
        <AddressChip
          keysTo={keysTo}
          data-browser-emulation-chip=""
          title={`Emulated in this tab: ${text} — end it`}
          aria-label={`Emulated: ${text}. End it`}
          onClick={() => void pageTools.emulationReset(tab).catch((f: unknown) => toast(`Couldn't end the emulation: ${errorText(f)}`, "error"))}
          className={`shrink-0 truncate rounded px-1.5 text-[11px] ${offline ? "bg-warning text-warning-fg" : "text-muted hover:bg-hover"}`}
          style={{ maxWidth: 220 }}
        >
          {text}
        </AddressChip>
      )}
      {size && (
        <AddressChip keysTo={keysTo} data-browser-device-chip="" title="Device size — back to filling the view" onClick={onDeviceReset} className="shrink-0 truncate rounded px-1.5 text-[11px] text-muted hover:bg-hover" style={{ maxWidth: 200 }}>
          {size}
        </AddressChip>
      )}
    </>
  );
}
