import { NotAvailable } from '../components/not-available';

export default function AuthCallbackPage() {
  return <NotAvailable title="Signing you in" />;
}
