import { NotAvailable } from '../components/not-available';

export default function SsoCallbackPage() {
  return <NotAvailable title="Signing you in" />;
}
