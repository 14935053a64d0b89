/** The mark that tells a notice's kind at a glance, shared by the toasts and the question card. */
import { joinClasses } from "../../lib/color";

export type NoticeKind = "info" | "success" | "warning" | "error";

export const KIND_BAR: Record<NoticeKind, string> = {
  error: "bg-danger",
  warning: "bg-warning",
  success: "bg-success",
  info: "bg-info",
};
export const KIND_ICON: Record<NoticeKind, string> = { error: "!", warning: "!", success: "✓", info: "i" };
// A warning is a triangle; the other kinds are round.
export const KIND_SHAPE: Record<NoticeKind, string> = {
  error: "rounded-full",
  warning: "[clip-path:polygon(50%_0,100%_100%,0_100%)] pt-[3px]",
  success: "rounded-full",
  info: "rounded-full",
};

export function KindIcon({ kind, className }: { kind: NoticeKind; className?: string }) {
  return (
    // The glyph is drawn by the style sheet, not held as text: the card's text (what a screen
    // reader or a copy of it reads) is its title and message alone.
    <span
      aria-hidden
      data-kind-icon={kind}
      data-glyph={KIND_ICON[kind]}
      className={joinClasses(
        "inline-flex h-4 w-4 shrink-0 items-center justify-center text-[10px] font-bold text-app before:content-[attr(data-glyph)]",
        KIND_SHAPE[kind],
        KIND_BAR[kind],
        className,
      )}
    />
  );
}
