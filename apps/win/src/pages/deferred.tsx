import { DeferredPage } from '../features/mail';

export default DeferredPage;
