import { useLocation } from 'react-router';

/** Shows the static privacy policy or terms of service in a full-height frame. */
export default function LegalPage() {
  const doc = useLocation().pathname === '/terms' ? 'terms' : 'privacy';
  return <iframe className="legal-frame" src={`/${doc}.html`} title={doc === 'terms' ? 'Terms of service' : 'Privacy policy'} />;
}
