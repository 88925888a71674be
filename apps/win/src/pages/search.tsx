import { NotAvailable } from '../components/not-available';

export default function SearchPage() {
  return <NotAvailable title="Search" />;
}
