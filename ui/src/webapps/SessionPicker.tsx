/** How an app signs in: its own environment, or the sign-ins of a browser profile. Used by the install dialog and the app's settings. */
import { useEffect, useState } from "react";
import { browserParts } from "../browser";
import { firstInitial, inkOf, type ProfileLike } from "./marks";
import { OWN, type AppSession } from "./urls";

/** The browser's profiles, loaded when the browser has not listed them yet, and followed as they change. */
export function useBrowserProfiles(): ProfileLike[] {
  const [list, setList] = useState<ProfileLike[]>([]);
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void browserParts()
      .then(async (b) => {
        if (gone) return;
        const store = b.useBrowser;
        setList(store.getState().profiles);
        off = store.subscribe((s) => setList(s.profiles));
        if (!store.getState().ready) await store.getState().init();
      })
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  return list;
}

export function ProfileDot({ profile, size = 14 }: { profile: ProfileLike; size?: number }) {
  const color = profile.color ?? "#8b8b8b";
  return (
    <span aria-hidden className="inline-flex shrink-0 items-center justify-center rounded-full font-semibold" style={{ width: size, height: size, background: color, color: inkOf(color), fontSize: Math.round(size * 0.6) }}>
      {firstInitial(profile.name)}
    </span>
  );
}

export function SessionPicker({ value, onChange, profiles }: { value: AppSession; onChange: (s: AppSession) => void; profiles: readonly ProfileLike[] }) {
  const chosen = value.kind === "profile" ? profiles.find((p) => p.id === value.id) : undefined;
  // The profile choice keeps the chosen profile, or offers the first when none is chosen or it is gone.
  const offered = chosen ?? profiles[0];
  const hint =
    value.kind === "own"
      ? "Starts signed out and keeps its own sign-in. Not affected when you clear a browser profile; other apps and the browser don't share it."
      : chosen
        ? `Uses the sign-ins of the “${chosen.name}” profile. Signing out or clearing that profile's data signs this app out too.`
        : "Its browser profile was deleted — choose another one, or an own environment.";
  const radio = (on: boolean) => `flex items-center gap-1.5 rounded-md border px-2 py-1 ${on ? "border-accent bg-accent/10" : "border-line"}`;
  return (
    <div data-webapp-session={value.kind} className="flex flex-col gap-1.5">
      <div role="radiogroup" aria-label="Sign-in" className="flex flex-wrap gap-2">
        <label data-session-own="" className={radio(value.kind === "own")}>
          <input type="radio" name="webapp-session" checked={value.kind === "own"} onChange={() => onChange(OWN)} /> Own environment
        </label>
        <label data-session-profile="" className={`${radio(value.kind === "profile")} ${offered ? "" : "opacity-50"}`}>
          <input type="radio" name="webapp-session" disabled={!offered} checked={value.kind === "profile"} onChange={() => offered && onChange({ kind: "profile", id: offered.id })} />
          {offered && <ProfileDot profile={offered} />}
          {profiles.length === 1 && offered ? `Browser profile ${offered.name}` : "Browser profile"}
        </label>
      </div>
      {value.kind === "profile" && profiles.length > 1 && (
        <div role="radiogroup" aria-label="Browser profile" className="flex flex-wrap gap-1.5">
          {profiles.map((p) => (
            <button key={p.id} type="button" role="radio" aria-checked={p.id === chosen?.id} data-session-pick={p.id} onClick={() => onChange({ kind: "profile", id: p.id })} className={`flex items-center gap-1 rounded-full border px-2 py-0.5 text-[12px] ${p.id === chosen?.id ? "border-accent bg-accent/10" : "border-line"}`}>
              <ProfileDot profile={p} size={12} /> {p.name}
            </button>
          ))}
        </div>
      )}
      <p data-session-hint="" className="text-[12px] text-muted">{hint}</p>
    </div>
  );
}
