import { PendingPage } from '../features/inbox';

export default PendingPage;
