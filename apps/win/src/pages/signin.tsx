import { NotAvailable } from '../components/not-available';

export default function SignInPage() {
  return <NotAvailable title="Sign in" />;
}
