import { useLocation } from 'react-router';
import { NotAvailable } from '../components/not-available';

const TITLES: Record<string, string> = {
  starred: 'Starred',
  snoozed: 'Snoozed',
  sent: 'Sent',
  drafts: 'Drafts',
  spam: 'Spam',
  archive: 'Archive',
};

export default function FolderPage() {
  const folder = useLocation().pathname.split('/')[2] ?? '';
  return <NotAvailable title={TITLES[folder] ?? 'Folder'} />;
}
