import { ThreadPage } from '../features/inbox';

export default ThreadPage;
