import { NotAvailable } from '../components/not-available';

export default function ContactsPage() {
  return <NotAvailable title="Contacts" />;
}
