// What other code may import from the search feature. Everything else in this folder is private to it.
export { useSearchStore, type SearchIntent } from './search-store';
export { SearchPage } from './components/search-page';
export { parseSearchQuery, hasOperators, type ParsedQuery } from './model/query';
export { HeaderSearchBar } from './components/header-search';
