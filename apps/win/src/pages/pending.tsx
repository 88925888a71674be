import { NotAvailable } from '../components/not-available';

export default function PendingPage() {
  return <NotAvailable title="Pending deliveries" />;
}
