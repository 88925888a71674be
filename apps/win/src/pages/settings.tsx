import { NotAvailable } from '../components/not-available';

export default function SettingsPage() {
  return <NotAvailable title="Settings" />;
}
