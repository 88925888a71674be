import { NotAvailable } from '../components/not-available';

export default function FiltersPage() {
  return <NotAvailable title="Filters" />;
}
