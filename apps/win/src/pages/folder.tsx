import { FolderPage } from '../features/inbox';

export default FolderPage;
