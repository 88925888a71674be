import { NotAvailable } from '../components/not-available';

export default function InvitePage() {
  return <NotAvailable title="You have a private message" />;
}
