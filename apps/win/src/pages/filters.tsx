import { FiltersPage } from '../features/rules';

export default FiltersPage;
