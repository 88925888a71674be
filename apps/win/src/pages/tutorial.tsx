import { NotAvailable } from '../components/not-available';

export default function TutorialPage() {
  return <NotAvailable title="How split-channel security works" />;
}
