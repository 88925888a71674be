import { useLayoutEffect, type RefObject } from 'react';
import { useLocation } from 'react-router';

/**
 * Every page of the frame scrolls in the one main area: each page starts at its top instead of at the place
 * the previous page was left. A change of the query alone (a search typed on its page) keeps the place.
 */
export function useScrollTopOnPage(area: RefObject<HTMLElement | null>): void {
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    if (area.current) area.current.scrollTop = 0;
  }, [area, pathname]);
}
