/**
 * The header an app gives its view. On the stage the frame already draws the strip, so the
 * app's content and actions go into the strip's slots; in the side panel the panel draws the
 * bar with the same slots; inside an app's own column (a sidebar) the header is drawn here.
 * Apps write one `<AppHeader>` and it follows the view wherever it is shown.
 */
import { Children, createContext, useContext, useLayoutEffect, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { create } from "zustand";
import { ViewContext } from "./AppColumns";
import { headerSlotRef, useHeaderSlot } from "./headerSlots";
import { HeaderOverflow } from "./HeaderOverflow";
import type { ColumnPlacement } from "./columns";

export type HeaderPlacement = ColumnPlacement | "sidebar";

export interface AppHeaderProps {
  /** The header's title where the header draws one (panel and sidebar); the strip shows the view's title. */
  title?: string;
  icon?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  /** The content may shrink to nothing when the header is narrow, instead of keeping its minimum width. */
  contentYields?: boolean;
}

const SidebarContext = createContext(false);

/** Headers rendered inside marks a sidebar of an app's column: they draw their own bar. */
export function SidebarHeaders({ children }: { children: ReactNode }) {
  return <SidebarContext.Provider value>{children}</SidebarContext.Provider>;
}

/** Where an app header rendered here shows: the stage's strip, the panel's bar or a sidebar bar. */
export function useHeaderPlacement(): HeaderPlacement {
  const { placement } = useContext(ViewContext);
  return useContext(SidebarContext) ? "sidebar" : placement;
}

/** Titles that apps give their panel header, by view; the panel shows the view's title without one. */
export const usePanelTitles = create<Record<string, string>>()(() => ({}));

const hasContent = (children: ReactNode) => Children.toArray(children).length > 0;

/** The attributes of the element that holds an app's header content. */
export function contentProps(placement: HeaderPlacement, contentYields: boolean | undefined) {
  return {
    ...(placement === "stage" ? { "data-app-header": "strip" } : { "data-app-header-content": "" }),
    ...(contentYields ? {} : { "data-header-keep": "" }),
  };
}

export function AppHeader(props: AppHeaderProps) {
  const placement = useHeaderPlacement();
  if (placement === "sidebar") return <SidebarHeader {...props} />;
  return <SlottedHeader {...props} placement={placement} />;
}

/**
 * An element of its own that is moved into whichever slot is current: the content keeps its
 * DOM (a half-typed filter, a focused field) when the view moves between stage and panel.
 */
function useMovedBox(slot: HTMLElement | null, attrs: Record<string, string>, className: string, style?: string): HTMLElement {
  const [box] = useState(() => document.createElement("div"));
  const attrKey = JSON.stringify(attrs);
  useLayoutEffect(() => {
    for (const name of [...box.getAttributeNames()]) box.removeAttribute(name);
    for (const [k, v] of Object.entries(attrs)) box.setAttribute(k, v);
    box.className = className;
    if (style) box.setAttribute("style", style);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [box, attrKey, className, style]);
  useLayoutEffect(() => {
    if (!slot) return;
    slot.appendChild(box);
    return () => box.remove();
  }, [slot, box]);
  return box;
}

function SlottedHeader({ title, actions, children, contentYields, placement }: AppHeaderProps & { placement: ColumnPlacement }) {
  const { viewId } = useContext(ViewContext);
  const center = useHeaderSlot(viewId ?? "", "center", placement);
  const right = useHeaderSlot(viewId ?? "", "right", placement);
  const filled = hasContent(children);
  const contentBox = useMovedBox(filled ? center : null, contentProps(placement, contentYields), "flex min-w-0 flex-1 items-center gap-1 self-stretch");
  // The actions stay direct flex items of the slot, so the overflow button measures them as its own.
  const actionBox = useMovedBox(actions != null ? right : null, { "data-app-header-actions": "" }, "", "display: contents");
  // Only a string title goes to the panel: it is compared by value, so a render never loops.
  useLayoutEffect(() => {
    if (!viewId || placement !== "panel" || !title) return;
    if (usePanelTitles.getState()[viewId] !== title) usePanelTitles.setState({ [viewId]: title });
    return () => {
      const next = { ...usePanelTitles.getState() };
      delete next[viewId];
      usePanelTitles.setState(next, true);
    };
  }, [viewId, placement, title]);
  return (
    <>
      {filled && createPortal(children, contentBox)}
      {actions != null && createPortal(actions, actionBox)}
    </>
  );
}

function SidebarHeader({ title, icon, actions, children, contentYields }: AppHeaderProps) {
  return (
    <AppHeaderBar placement="sidebar" icon={icon} title={title}>
      {hasContent(children) && (
        <div {...contentProps("sidebar", contentYields)} className="flex min-w-0 flex-1 items-center gap-1 self-stretch">
          {children}
        </div>
      )}
      {!hasContent(children) && <div className="flex-1" />}
      {actions != null && <div className="flex shrink-0 items-center gap-0.5">{actions}</div>}
    </AppHeaderBar>
  );
}

/**
 * The 40 px bar of the panel and sidebar forms: icon, then what comes before the title
 * (the panel's project tabs), the title, and the rest (content, actions, controls).
 */
export function AppHeaderBar({
  placement,
  icon,
  lead,
  title,
  slash = false,
  onContextMenu,
  children,
}: {
  placement: "panel" | "sidebar";
  icon?: ReactNode;
  lead?: ReactNode;
  title?: ReactNode;
  slash?: boolean;
  onContextMenu?: (e: ReactMouseEvent) => void;
  children?: ReactNode;
}) {
  return (
    <div data-app-header={placement} onContextMenu={onContextMenu} className="flex h-10 shrink-0 items-center gap-2 border-b border-line bg-panel px-2">
      {icon}
      {lead}
      {title != null && title !== "" && (
        // The title gives way before the project tabs and the content do (see the strip's order).
        <span data-app-header-title="" className="min-w-0 shrink-[10000] truncate text-[13px] font-semibold">
          {slash && <span className="mr-1 font-normal text-faint">/</span>}
          {title}
        </span>
      )}
      {children}
    </div>
  );
}

/** The panel's slots, where the app header of the panel's view puts its content and actions. */
export function PanelHeaderSlots({ viewId }: { viewId: string }) {
  const right = useHeaderSlot(viewId, "right", "panel");
  return (
    <>
      <div data-view-header-slot="center" ref={headerSlotRef(viewId, "center", "panel")} className="flex min-w-0 flex-1 items-center self-stretch" />
      <div data-view-header-slot="right" ref={headerSlotRef(viewId, "right", "panel")} className="flex min-w-0 shrink-[1000000] items-center self-stretch overflow-hidden" />
      <HeaderOverflow container={right} />
    </>
  );
}
