import { useParams } from 'react-router';
import { NotAvailable } from '../components/not-available';

export default function AdminPage() {
  const section = useParams()['*'];
  return <NotAvailable title={section ? `Administration: ${section}` : 'Administration'} />;
}
