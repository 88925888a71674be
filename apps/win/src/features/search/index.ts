// What other code may import from the search feature. Everything else in this folder is private to it.
export { useSearchStore } from './search-store';
