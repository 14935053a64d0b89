/** Small building blocks every screen uses, styled against the theme tokens. */
import type { ButtonHTMLAttributes, ComponentPropsWithRef, ComponentType, ReactNode } from "react";
import { contrastColor, joinClasses } from "./color";

type IconType = ComponentType<{ size?: number; strokeWidth?: number }>;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary" | "ghost" | "danger";
  size?: "sm" | "md";
  icon?: IconType;
}

const VARIANTS = {
  primary: "bg-accent text-accent-fg hover:bg-accent-hover",
  // A toggle (aria-pressed) shows that it is on.
  secondary: "bg-raised text-fg border border-line hover:bg-hover aria-pressed:border-accent aria-pressed:bg-accent/20",
  ghost: "text-muted hover:bg-hover hover:text-fg",
  danger: "bg-danger text-danger-fg hover:opacity-90",
};

export function Button({ variant = "secondary", size = "md", icon: Icon, children, className, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      {...rest}
      className={joinClasses(
        "inline-flex items-center gap-1.5 rounded-md px-2.5 font-medium whitespace-nowrap disabled:pointer-events-none disabled:opacity-40",
        size === "sm" ? "h-6 text-xs" : "h-7 text-[13px]",
        VARIANTS[variant],
        className,
      )}
    >
      {Icon && <Icon size={size === "sm" ? 14 : 16} strokeWidth={1.75} />}
      {children}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  icon: IconType | (() => ReactNode);
  label: string;
  shortcut?: string;
  active?: boolean;
  size?: "sm" | "md";
  menu?: boolean;
}

export function IconButton({ icon: Icon, label, shortcut, active, size = "md", menu, className, ...rest }: IconButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      title={shortcut ? `${label} (${shortcut})` : label}
      {...(menu ? { "aria-haspopup": "menu" as const, "aria-expanded": false } : {})}
      {...rest}
      className={joinClasses(
        "inline-flex items-center justify-center rounded-md disabled:pointer-events-none disabled:opacity-40",
        size === "sm" ? "h-6 w-6" : "h-7 w-7",
        active ? "bg-accent/15 text-accent" : "text-muted hover:bg-hover hover:text-fg",
        className,
      )}
    >
      <Icon size={size === "sm" ? 14 : 16} strokeWidth={1.75} />
    </button>
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-[18px] min-w-[18px] items-center justify-center rounded border border-line bg-raised px-1 font-sans text-[11px] text-muted">
      {children}
    </kbd>
  );
}

export function TextInput({ className, ...rest }: ComponentPropsWithRef<"input">) {
  return (
    <input
      spellCheck={false}
      autoComplete="off"
      {...rest}
      className={joinClasses(
        "h-7 w-full rounded-md border border-line-input/60 bg-app px-2 text-[13px] text-fg outline-none select-text focus:border-accent",
        className,
      )}
    />
  );
}

export function Spinner({ className }: { className?: string }) {
  return (
    <span
      role="progressbar"
      aria-label="Loading"
      className={joinClasses("kivo-spinner inline-block h-3.5 w-3.5 rounded-full border-2 border-line-strong border-t-accent", className)}
    />
  );
}

export function Switch({ checked, onChange, label, disabled }: { checked: boolean; onChange: (on: boolean) => void; label?: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={joinClasses(
        "relative inline-flex h-4 w-7 shrink-0 items-center rounded-full transition-colors disabled:opacity-40",
        checked ? "bg-accent" : "bg-line-strong",
      )}
    >
      <span className={joinClasses("h-3 w-3 rounded-full bg-white transition-transform", checked ? "translate-x-3.5" : "translate-x-0.5")} />
    </button>
  );
}

const DOT_SIZES = { xs: [14, 8], sm: [16, 9], md: [24, 11], lg: [32, 14] } as const;

export function LetterDot({ name, color, size = "sm", label }: { name: string; color: string; size?: keyof typeof DOT_SIZES; label?: string }) {
  const [box, text] = DOT_SIZES[size];
  const letter = (/[\p{L}\p{N}]/u.exec(name)?.[0] ?? "?").toUpperCase();
  return (
    <span
      data-profile-dot={name}
      {...(label ? { role: "img", "aria-label": label, title: label } : { "aria-hidden": true })}
      style={{ width: box, height: box, fontSize: text, background: color, color: contrastColor(color) }}
      className="inline-flex shrink-0 items-center justify-center rounded font-semibold"
    >
      {letter}
    </span>
  );
}
