import { NotAvailable } from '../components/not-available';

export default function DeferredPage() {
  return <NotAvailable title="Deferred deliveries" />;
}
