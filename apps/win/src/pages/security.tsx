import { NotAvailable } from '../components/not-available';

export default function SecurityPage() {
  return <NotAvailable title="Security" />;
}
