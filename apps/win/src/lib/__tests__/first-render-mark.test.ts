import { afterEach, describe, expect, it, vi } from 'vitest';
import { FIRST_RENDER_MARK, markFirstRender } from '../first-render-mark';

describe('first render mark', () => {
  afterEach(() => {
    performance.clearMarks();
    vi.unstubAllGlobals();
  });

  it('marks the frame after the first render once, however often the root mounts', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    markFirstRender();
    expect(performance.getEntriesByName(FIRST_RENDER_MARK)).toHaveLength(0);
    markFirstRender();
    for (const frame of frames) frame(0);
    markFirstRender();
    for (const frame of frames.splice(0)) frame(0);
    expect(performance.getEntriesByName(FIRST_RENDER_MARK)).toHaveLength(1);
  });

  it('starts the deferred work only after the marked frame, in a task of its own', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const seen: number[] = [];
    markFirstRender(() => seen.push(performance.getEntriesByName(FIRST_RENDER_MARK).length));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([]);
    for (const frame of frames.splice(0)) frame(0);
    expect(seen).toEqual([]);
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([1]);
  });
});
