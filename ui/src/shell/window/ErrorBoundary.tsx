import { Component, type ErrorInfo, type ReactNode } from "react";
import { peek } from "../slots";
import { crashText } from "./windowsLoad";

interface Props {
  label?: string;
  fallback: (error: Error, reset: () => void) => ReactNode;
  resetKey?: unknown;
  children?: ReactNode;
}
interface State {
  error: Error | null;
  resetKey: unknown;
}

/** Catches render errors below it and shows the fallback instead. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.resetKey) return { error: null, resetKey: props.resetKey };
    return null;
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[kivo] render error${this.props.label ? ` in ${this.props.label}` : ""}:`, error, info.componentStack);
  }

  reset = () => this.setState({ error: null });

  override render() {
    if (this.state.error) return this.props.fallback(this.state.error, this.reset);
    return this.props.children;
  }
}


export function CrashScreen({ error }: { error: Error }) {
  return (
    <div role="alert" data-testid="app-crash" className="flex h-full flex-col items-center justify-center gap-3 bg-app p-8 text-center text-fg">
      <h1 className="m-0 text-[18px] font-semibold">Something went wrong in this window</h1>
      <p className="m-0 max-w-[520px] text-muted select-text">{crashText(error)}</p>
      <button
        type="button"
        className="h-7 rounded-md bg-accent px-3 font-medium text-accent-fg hover:bg-accent-hover"
        onClick={() => {
          // Board edits not yet written would be lost with the page: the boards area saves them first.
          void Promise.resolve()
            .then(() => peek("crashSaver")?.())
            .catch(() => {})
            .finally(() => location.reload());
        }}
      >
        Reload window
      </button>
    </div>
  );
}
