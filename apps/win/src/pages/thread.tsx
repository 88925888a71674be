import { NotAvailable } from '../components/not-available';

export default function ThreadPage() {
  return <NotAvailable title="Conversation" />;
}
