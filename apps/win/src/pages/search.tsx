import { SearchPage } from '../features/search';

export default SearchPage;
