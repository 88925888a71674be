/** The performance mark of the page's first painted frame: the start-up bench reads it beside the process start. */
export const FIRST_RENDER_MARK = 'dorv:first-render';

/** Marks the next frame after the first render of the page; later calls (a remount) add nothing. */
export function markFirstRender(): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  const mark = () => {
    if (performance.getEntriesByName(FIRST_RENDER_MARK).length === 0) performance.mark(FIRST_RENDER_MARK);
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(mark);
  else mark();
}
