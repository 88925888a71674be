/** The performance mark of the page's first painted frame: the start-up bench reads it beside the process start. */
export const FIRST_RENDER_MARK = 'dorv:first-render';

/**
 * Marks the next frame after the first render of the page; later calls (a remount) add nothing. `then`
 * runs once that frame is marked, in a task of its own (work the first frame should not wait for).
 */
export function markFirstRender(then?: () => void): void {
  const mark = () => {
    if (typeof performance !== 'undefined' && typeof performance.mark === 'function' && performance.getEntriesByName(FIRST_RENDER_MARK).length === 0)
      performance.mark(FIRST_RENDER_MARK);
    if (then) setTimeout(then, 0);
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(mark);
  else mark();
}
