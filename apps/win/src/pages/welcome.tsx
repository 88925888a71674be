import { NotAvailable } from '../components/not-available';

export default function WelcomePage() {
  return <NotAvailable title="Welcome" />;
}
