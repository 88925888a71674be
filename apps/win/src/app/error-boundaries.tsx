import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useLocation } from 'react-router';

type State = { error: Error | null };

/** Around everything: a full-screen dark notice when rendering fails beyond any page. */
export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[Dorv] Application error:', error.message);
    console.error('[Dorv] Component stack:', info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="app-error" role="alert">
        <div className="brand-mark" aria-hidden="true">D</div>
        <h1>Something went wrong</h1>
        <p>
          Dorv encountered an unexpected error. Try refreshing the page. If the problem persists, clear your browser data for this
          site.
        </p>
        <div className="actions">
          <button type="button" onClick={() => window.location.reload()}>
            Refresh page
          </button>
          <a href="/">Go home</a>
        </div>
        <code>{error.message}</code>
      </div>
    );
  }
}

/** Around each page: the rest of the layout stays usable, and "Try again" renders the page anew. */
class PageBoundary extends Component<{ children: ReactNode; resetKey: string }, State> {
  override state: State = { error: null };

  override componentDidUpdate(prev: { resetKey: string }): void {
    // Routes share this boundary's place in the layout: moving to another page starts it afresh.
    if (prev.resetKey !== this.props.resetKey && this.state.error) this.setState({ error: null });
  }

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[Dorv] Page error:', error.message);
    console.error('[Dorv] Component stack:', info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="page-error" role="alert">
        <h2>Something went wrong</h2>
        <p>This page encountered an error. Try refreshing, or navigate to another section.</p>
        <div className="actions">
          <button type="button" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
          <a href="/app">Go to Inbox</a>
        </div>
        <code>{error.message}</code>
      </div>
    );
  }
}

export function PageErrorBoundary({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  return <PageBoundary resetKey={pathname}>{children}</PageBoundary>;
}
