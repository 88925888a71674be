import { NotAvailable } from '../../../components/not-available';

/** `/welcome`: the guided onboarding is not built yet. */
export default function WelcomePage() {
  return <NotAvailable title="Welcome" />;
}
