/**
 * The offer to become the system's default browser: it waits until kivo has been used on three
 * further days after the setup card was answered, then asks once. Kept in the `browser`
 * settings as `defaultOffer`.
 */
import { useEffect, useState } from "react";
import { errorText, toast } from "../shell/stores/ui";
import { useSettings } from "../shell/stores/settings";
import { browserApi, type DefaultStatus } from "./api";
import { useBrowser } from "./store";

export type OfferState = "waiting" | "shown" | "never";
export interface DefaultOffer {
  state: OfferState;
  since: string;
  days: string[];
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const DAYS_BEFORE_ASKING = 3;

/** A local calendar date as "YYYY-MM-DD". */
export function localDay(d: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The stored offer, or null when there is none (or it is not well-formed). */
export function offerOf(browser: unknown): DefaultOffer | null {
  const o = (browser as { defaultOffer?: unknown } | null | undefined)?.defaultOffer as Partial<DefaultOffer> | undefined;
  if (!o || typeof o !== "object" || (o.state !== "waiting" && o.state !== "shown" && o.state !== "never")) return null;
  const since = typeof o.since === "string" && DAY.test(o.since) ? o.since : "";
  const days = Array.isArray(o.days) ? o.days.filter((x): x is string => typeof x === "string" && DAY.test(x)).slice(0, DAYS_BEFORE_ASKING) : [];
  return { state: o.state, since, days };
}

/** The clock starts (again) from today unless the offer was already made or refused. */
export function startOfferClock(offer: DefaultOffer | null, today: string): DefaultOffer {
  if (!offer || offer.state === "waiting") return { state: "waiting", since: today, days: [] };
  return offer;
}

/** A waiting offer with today counted as a day of use, or null when nothing changes. */
export function countDay(offer: DefaultOffer | null, today: string): DefaultOffer | null {
  if (!offer || offer.state !== "waiting") return null;
  if (offer.since === today || offer.days.includes(today) || offer.days.length >= DAYS_BEFORE_ASKING) return null;
  return { ...offer, days: [...offer.days, today] };
}

export function offerDue(offer: DefaultOffer | null): boolean {
  return offer?.state === "waiting" && offer.days.length >= DAYS_BEFORE_ASKING;
}

/** "never" is kept as such; any other answer means the offer was shown. */
export function answerOffer(offer: DefaultOffer | null, answer: "made" | "later" | "never", today: string): DefaultOffer {
  return { state: answer === "never" ? "never" : "shown", since: offer?.since || today, days: offer?.days ?? [] };
}

function writeOffer(offer: DefaultOffer): void {
  const s = useSettings.getState();
  const browser = (s.settings as { browser?: Record<string, unknown> }).browser ?? {};
  s.update({ browser: { ...browser, defaultOffer: offer } });
}

/** Starts the offer's clock; the setup card's "Not now" does it. */
export function startOfferNow(): void {
  const browser = (useSettings.getState().settings as { browser?: unknown }).browser;
  writeOffer(startOfferClock(offerOf(browser), localDay()));
}

let countedOn: string | null = null;

/** Counts today as a day of use, at most once a day in this window, once the settings are loaded. */
export function countOfferDay(): void {
  const s = useSettings.getState();
  if (!s.loaded) return;
  const today = localDay();
  if (countedOn === today) return;
  countedOn = today;
  const next = countDay(offerOf((s.settings as { browser?: unknown }).browser), today);
  if (next) writeOffer(next);
}

/** Offers answered in this window are not shown again here, whatever the settings say. */
let answeredHere = false;

export function answerOfferNow(answer: "made" | "later" | "never"): void {
  answeredHere = true;
  const browser = (useSettings.getState().settings as { browser?: unknown }).browser;
  writeOffer(answerOffer(offerOf(browser), answer, localDay()));
}

export function offerAnsweredHere(): boolean {
  return answeredHere;
}

export function resetOfferForTests(): void {
  countedOn = null;
  answeredHere = false;
}

/** The title and hint that say where links from other apps open, as settings screens show them. */
export function defaultStatusTexts(status: DefaultStatus | null): { title: string; hint: string } {
  if (status?.isDefault)
    return {
      title: "kivo is your default browser",
      hint: "Links from other apps — mail, chat, documents — open in a kivo Browser tab, in the shown workspace's profile (or its running web app).",
    };
  const current = status?.current || "another browser";
  return {
    title: "Default browser",
    hint:
      status?.reason ??
      `Now: ${current}. Make kivo the default and links from other apps open in kivo, in your workspace's profile. Your system asks you to confirm.`,
  };
}

/** The default-browser status, asked on mount and again whenever the window comes back to the
 *  front while the document is visible; `make` asks the system and says how it went. */
export function useDefaultStatus(): { status: DefaultStatus | null; busy: boolean; loaded: boolean; make: () => Promise<boolean> } {
  const [status, setStatus] = useState<DefaultStatus | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () =>
      void browserApi()
        .defaultStatus()
        .then(
          (s) => {
            if (!live) return;
            setStatus(s);
            useBrowser.setState({ kivoDefault: s.isDefault === true });
          },
          () => live && setStatus(null),
        )
        .finally(() => live && setLoaded(true));
    read();
    const onFocus = () => document.visibilityState === "visible" && read();
    window.addEventListener("focus", onFocus);
    return () => {
      live = false;
      window.removeEventListener("focus", onFocus);
    };
  }, []);
  const make = async () => {
    setBusy(true);
    try {
      const s = await browserApi().defaultSet();
      setStatus(s);
      useBrowser.setState({ kivoDefault: s.isDefault === true });
      if (s.isDefault) toast("kivo is your default browser", "success");
      else toast(`${s.current || "Another browser"} stays your default browser`, "info");
      return s.isDefault === true;
    } catch (failure) {
      toast(`Couldn't change the default browser: ${errorText(failure)}`, "error");
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { status, busy, loaded, make };
}
