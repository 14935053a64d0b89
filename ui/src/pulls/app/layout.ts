/**
 * What of the pull-requests app shares its width: the column (the inbox, a list, or the active
 * pull request's changed files) and the detail pane. A pull request keeps its changed files
 * beside it down to NARROW_PX; a list needs LIST_MIN_PX and is shown alone where the placeholder
 * beside it would leave it less. A column the user hid (the view's column toggle, Ctrl+Alt+B)
 * stays hidden beside a pull request or the form for a new one, and with neither to show the
 * list takes the whole view: hiding the column never leaves an empty view.
 */

/** Below this width a pull request and its changed files are shown one at a time. */
export const NARROW_PX = 420;
/** The list column's least width: its search field, scope chips and rows' titles need it. */
export const LIST_MIN_PX = 240;
/** The placeholder's least width beside the list; narrower, the list takes the whole view. */
export const PLACEHOLDER_MIN_PX = 360;
/** Below this width the inbox or a repository's list is shown alone, not beside the placeholder. */
export const LIST_ALONE_PX = LIST_MIN_PX + PLACEHOLDER_MIN_PX;

export interface PullsLayout {
  showColumn: boolean;
  showDetail: boolean;
  /** The column takes the whole view. */
  columnAlone: boolean;
  /** A pull request shows without its changed-files list beside it (the Files tab has a file bar instead). */
  filesHidden: boolean;
}

/** `width` 0 is a view not measured yet; `columnOff` is the user's choice to hide the column. */
export function pullsLayout(width: number, { active, creating, columnOff }: { active: boolean; creating: boolean; columnOff: boolean }): PullsLayout {
  const narrow = width > 0 && width < NARROW_PX;
  const tight = width > 0 && width < LIST_ALONE_PX;
  const detail = active || creating;
  const showColumn = columnOff ? !detail : active ? !narrow : creating ? !tight : true;
  const showDetail = detail ? true : columnOff ? false : !tight;
  return { showColumn, showDetail, columnAlone: !showDetail, filesHidden: active && !showColumn };
}
